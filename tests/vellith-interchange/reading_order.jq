# The texts of a document JSON in reading order, one per line: the body's references followed
# depth-first; an inline group is one text (formulas between "$", inline code as a code span, as
# the flat node list writes them); a table is one line of its cell texts (rich cells resolved),
# and its children are not walked again.
def item($root): (.["$ref"] // .cref | ltrimstr("#/") | split("/")) as $p | $root[$p[0]][$p[1]|tonumber];
def piece($root): item($root) as $it
  | if $it.label == "inline" then ([$it.children[]? | piece($root)] | join(""))
    elif $it.label == "formula" and ($it.text // "") != "" then "$" + $it.text + "$"
    elif $it.label == "code" and ($it.text // "") != "" and ($it.parent["$ref"] // "" | startswith("#/groups/")) then "`" + $it.text + "`"
    else ($it.text // "") end;
def blocktext($root): item($root) as $it
  | if $it.label == "inline" then ([$it.children[]? | piece($root)] | join("") | gsub("^\\s+|\\s+$"; ""))
    else ([$it.children[]? | blocktext($root)] | map(select(. != "")) | join(" ")) as $kids
      | ([($it.text // "")] + [$kids] | map(select(. != "")) | join(" ")) end;
def cell($root; $rich): . as $c
  | ([$rich[] | select(.start_row_offset_idx == $c.start_row_offset_idx and .start_col_offset_idx == $c.start_col_offset_idx)] | last) as $r
  | if $r then ($r.ref | blocktext($root)) else (.text // "") end;
def walk($root): (.["$ref"] // .cref) as $ref | item($root) as $it
  | if $ref | startswith("#/tables/") then [($it.data.table_cells // [])[] | select(.ref)] as $rich
      | ["table:"] + [$it.data.grid[]?[]? | cell($root; $rich) | gsub("\n"; " ")] | join("|")
    elif $it.label == "inline" then ([$it.children[]? | piece($root)] | join("") | gsub("^\\s+|\\s+$"; ""))
    else ((if ($it.text|type)=="string" and $it.text != "" then $it.text else empty end), ($it.children[]? | walk($root))) end;
. as $root | $root.body.children[] | walk($root) | select(. != "")
