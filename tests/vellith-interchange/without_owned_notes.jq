# The document JSON with every item's captions and footnotes taken out of its children, so that
# a reading order walks the same texts whether a reader puts them under their object or not.
reduce (paths(objects | select(has("captions") or has("footnotes")))) as $p (.;
  getpath($p) as $o
  | setpath($p + ["children"];
      [($o.children // [])[]
       | select(.["$ref"] as $r | ([($o.captions // [])[], ($o.footnotes // [])[]] | map(.["$ref"]) | index($r)) | not)]))
