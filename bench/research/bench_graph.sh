#!/bin/sh
# Workspace graph benchmark: generates a folder of Markdown files (front matter, headings,
# paragraphs; 10,000 by default), registers it through zelto_invoke and times, in one run and
# each with its peak memory: the first scan (which runs the research sync and so one graph
# rebuild), a graph rebuild alone (every node and edge refreshed), a node listing, the
# neighbourhood of one file node, and `find | xargs sha256sum` over the same folder as the floor
# of reading the files. Usage: bench_graph.sh ZELTO_INVOKE [MARKDOWN_COUNT]
set -eu
invoke="$1"
mds="${2:-10000}"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
root="$out/workspace"
python3 - "$root" "$mds" <<'PY'
import os, sys
root, mds = sys.argv[1], int(sys.argv[2])
words = "local first research reading notes papers blocks index search watcher folder".split()
for i in range(mds):
    d = os.path.join(root, "notes", "d%03d" % (i // 100))
    os.makedirs(d, exist_ok=True)
    body = "\n\n".join(" ".join(words[(i + j + k) % len(words)] for k in range(40)) for j in range(6))
    with open(os.path.join(d, "n%05d.md" % i), "w") as f:
        f.write("---\ntitle: Note %d\nzelto_id: zelto_%d\n---\n# Note %d\n\n## Part\n\n%s\n" % (i, i, i, body))
PY
files=$(find "$root" -type f | wc -l)
export XDG_DATA_HOME="$out/data" HOME="$out/home"
unset APPDATA || true
id=$("$invoke" desktop_create_workspace "{\"input\":{\"name\":\"bench\",\"rootPath\":\"$root\"}}" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
measure() { # name, command...
  name="$1"; shift
  tfile="$out/time"
  /usr/bin/time -o "$tfile" -f "%e %M" "$@" > "$out/answer" 2>"$out/err" || { echo "$name failed:"; cat "$out/err"; }
  r=$(tail -n1 "$tfile")
  secs=${r% *}; kb=${r#* }
  awk -v n="$name" -v s="$secs" -v k="$kb" 'BEGIN { printf "%-40s %8.2f s %8.1f MB peak\n", n, s, k / 1024 }'
}
echo "folder: $files Markdown files; load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
measure "find | xargs sha256sum" sh -c "find '$root' -type f -print0 | xargs -0 sha256sum"
measure "zelto scan (first, with research sync)" "$invoke" desktop_scan_workspace "{\"id\":\"$id\"}"
db="$out/data/Zeltoria/local/knowledge.sqlite"
measure "zelto graph rebuild" "$invoke" desktop_rebuild_workspace_graph "{\"workspaceId\":\"$id\"}"
echo "graph: $(sqlite3 "$db" 'SELECT COUNT(*) FROM workspace_graph_nodes') nodes, $(sqlite3 "$db" 'SELECT COUNT(*) FROM workspace_graph_edges') edges"
measure "zelto list 1000 nodes" "$invoke" desktop_list_workspace_graph_nodes "{\"workspaceId\":\"$id\",\"limit\":1000}"
node=$(sqlite3 "$db" "SELECT id FROM workspace_graph_nodes WHERE node_kind = 'file' LIMIT 1")
measure "zelto expand one file node" "$invoke" desktop_expand_workspace_graph_node "{\"workspaceId\":\"$id\",\"nodeId\":\"$node\"}"
measure "zelto expand (newest edges, 500)" "$invoke" desktop_expand_workspace_graph_node "{\"workspaceId\":\"$id\",\"limit\":500}"
