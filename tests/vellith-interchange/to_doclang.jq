# A document JSON written back as DocLang, for reading it again with the DocLang reader: headings
# with their levels, texts, captions and footnotes, inline runs with their formatting, formulas
# and inline code, lists with their items, code with its lines, pictures with their captions, and
# tables as one cell token per grid slot (rich cells by the texts the reading order gives them),
# and hyperlinks as the "href" of a text around the run.
def esc: gsub("&"; "&amp;") | gsub("<"; "&lt;") | gsub(">"; "&gt;");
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
def marks($f; $t):
  if $f == null then $t else
    ($t | if $f.bold then "<bold>" + . + "</bold>" else . end
        | if $f.italic then "<italic>" + . + "</italic>" else . end
        | if $f.underline then "<underline>" + . + "</underline>" else . end
        | if $f.strikethrough then "<strikethrough>" + . + "</strikethrough>" else . end
        | if $f.script == "sub" then "<subscript>" + . + "</subscript>"
          elif $f.script == "super" then "<superscript>" + . + "</superscript>" else . end) end;
def linked($it; $t): if $it.hyperlink then "<text><href uri=\"" + ($it.hyperlink | esc | gsub("\""; "&quot;")) + "\"/>" + $t + "</text>" else $t end;
def run($root): item($root) as $it
  | if $it.label == "inline" then ([$it.children[]? | run($root)] | join(""))
    elif $it.label == "formula" then "<formula>" + ($it.text // "" | esc) + "</formula>"
    elif $it.label == "code" then "<code>" + ($it.text // "" | esc) + "</code>"
    else linked($it; marks($it.formatting; $it.text // "" | esc)) end;
def lines: esc | gsub("\n"; "<br/>");
def block($root): (.["$ref"] // .cref) as $ref | item($root) as $it
  | if $ref | startswith("#/tables/") then [($it.data.table_cells // [])[] | select(.ref)] as $rich
      | "<table>" + ([$it.data.grid[]? | ([.[] | "<fcel/>" + (cell($root; $rich) | gsub("\n"; " ") | esc)] | join("")) + "<nl/>"] | join("")) + "</table>"
    elif $ref | startswith("#/pictures/") then
      "<picture>" + ([$it.captions[]? | item($root) | "<caption>" + (.text // "" | esc) + "</caption>"] | join("")) + "</picture>"
        + ([$it.children[]? | select((.["$ref"] as $c | [$it.captions[]?["$ref"]] | index($c)) | not) | block($root)] | join(""))
    elif $it.label == "inline" then "<text>" + run($root) + "</text>"
    elif $it.label == "list" or $it.label == "ordered_list" then
      "<list" + (if $it.label == "ordered_list" then " class=\"ordered\"" else "" end) + ">"
        + ([$it.children[]? | item($root) as $li | "<ldiv/>" + ($li.text // "" | esc) + ([$li.children[]? | block($root)] | join(""))] | join(""))
        + "</list>"
    elif $it.label == "title" then "<heading level=\"1\">" + ($it.text // "" | esc) + "</heading>" + ([$it.children[]? | block($root)] | join("\n"))
    elif $it.label == "section_header" then "<heading level=\"" + (($it.level // 1) + 1 | tostring) + "\">" + ($it.text // "" | esc) + "</heading>" + ([$it.children[]? | block($root)] | join("\n"))
    elif $it.label == "code" then "<code>" + ($it.text // "" | lines) + "</code>" + ([$it.children[]? | block($root)] | join(""))
    elif $it.label == "formula" then "<formula>" + ($it.text // "" | esc) + "</formula>" + ([$it.children[]? | block($root)] | join(""))
    elif ($it.text | type) == "string" and $it.text != "" then "<text>" + linked($it; marks($it.formatting; $it.text | esc)) + "</text>" + ([$it.children[]? | block($root)] | join("\n"))
    else ([$it.children[]? | block($root)] | join("\n")) end;
. as $root | "<doclang>" + ([$root.body.children[] | block($root)] | join("\n")) + "</doclang>"
