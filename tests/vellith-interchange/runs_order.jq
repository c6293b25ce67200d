# Every text item of a document JSON in reading order, one JSON line each: its text, formatting
# and link. The body's references are followed depth first, through tables and inline groups.
def item($root): (.["$ref"] // .cref | ltrimstr("#/") | split("/")) as $p | $root[$p[0]][$p[1]|tonumber];
def walk($root): item($root) as $it
  | (if ($it.text|type) == "string" and $it.text != "" then [$it.label, $it.text, ($it.formatting // null), ($it.hyperlink // null)] | tojson else empty end),
    ($it.children[]? | walk($root));
. as $root | $root.body.children[] | walk($root)
