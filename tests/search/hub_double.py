"""A model hub double over TLS on 127.0.0.1, for the repository download.

Usage: hub_double.py <cert.pem> <key.pem> <root folder> <port file>

GET /api/models/<id>            root/listings/<id with "/" as "__">.json
GET /<id>/resolve/main/<name>   root/files/<name>
GET /redirect/<rest>            302 to https://127.0.0.1:<port>/<rest>
GET /plain/<rest>               302 to http://127.0.0.1:<port>/<rest> (a downgrade)
Anything else is 404. Every request path is appended to root/requests.log. The bound port is
written to the port file once the server listens.
"""
import http.server
import os
import ssl
import sys
import urllib.parse


def main():
    cert, key, root, port_file = sys.argv[1:5]

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def send(self, status, body=b"", headers=()):
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            with open(os.path.join(root, "requests.log"), "a") as log:
                log.write(self.path + "\n")
            path = urllib.parse.unquote(self.path)
            port = self.server.server_address[1]
            for prefix, scheme in (("/redirect/", "https"), ("/plain/", "http")):
                if path.startswith(prefix):
                    target = "%s://127.0.0.1:%d/%s" % (scheme, port, self.path[len(prefix):])
                    return self.send(302, headers=[("Location", target)])
            if path.startswith("/api/models/"):
                repo = path[len("/api/models/"):].replace("/", "__")
                file = os.path.join(root, "listings", repo + ".json")
            elif "/resolve/main/" in path:
                name = path.split("/resolve/main/", 1)[1]
                file = os.path.join(root, "files", name)
            else:
                return self.send(404, b"not found")
            if ".." in path or not os.path.isfile(file):
                return self.send(404, b"not found")
            with open(file, "rb") as f:
                self.send(200, f.read())

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
