#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The demo that `make run` and `make screenshot` open: a local FTP server on loopback, a
# small web site and a session file that publishes it there.
#
# Source this file, then call `demo_setup BUILD [DIR]`. It sets
#   DEMO_DIR      DIR, by default BUILD/demo (absolute)
#   DEMO_SITE     the local web site that gets published
#   DEMO_SERVER   the server's root folder; uploads land in DEMO_SERVER/site
#   DEMO_SESSION  the session file
#   DEMO_PORT     the port the server chose
#   DEMO_FTP_PID  the server's process id
# and the caller stops the server with `demo_stop` (best from an EXIT trap).

DEMO_USER=demo
DEMO_PASSWORD=demo
DEMO_PYTHON=/usr/bin/python3

# Writes one session line with the CR LF line end of the format.
demo_line() { printf '%s\r\n' "$1"; }

# A small 32 × 32 PNG (a blue and cyan circle), made here so the demo needs no image tool
# and the site has one binary file to show that uploads keep every byte.
demo_make_png() {
    "$DEMO_PYTHON" - "$1" <<'PY'
import struct, sys, zlib
size = 32
rows = []
for y in range(size):
    row = bytearray([0])
    for x in range(size):
        d = ((x - 15.5) ** 2 + (y - 15.5) ** 2) ** 0.5
        if d > 15.5:
            row += bytes([255, 255, 255, 0])
        elif d > 11:
            row += bytes([32, 74, 135, 255])
        elif d > 8:
            row += bytes([52, 226, 226, 255])
        else:
            row += bytes([32, 74, 135, 255])
    rows.append(bytes(row))
def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
png = b"\x89PNG\r\n\x1a\n"
png += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
png += chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY
}

demo_make_site() {
    local site=$1
    mkdir -p "$site"
    cat >"$site/index.html" <<'EOF'
<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>Demo site</title><link rel="stylesheet" href="style.css"></head>
<body>
<h1><img src="logo.png" alt="" width="32" height="32"> Demo site</h1>
<p>This page was published by Quarvel to an FTP server on your own machine.</p>
<p><a href="about.html">About this site</a></p>
</body>
</html>
EOF
    cat >"$site/about.html" <<'EOF'
<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>About</title><link rel="stylesheet" href="style.css"></head>
<body>
<h1>About</h1>
<p>Four small files: two pages, a style sheet and a picture.</p>
<p><a href="index.html">Home</a></p>
</body>
</html>
EOF
    cat >"$site/style.css" <<'EOF'
body { font-family: sans-serif; margin: 2em auto; max-width: 40em; color: #2e3436; }
h1 { color: #204a87; }
a { color: #06989a; }
EOF
    cat >"$site/draft.html" <<'EOF'
<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Draft</title></head>
<body><p>Not ready yet: this page stays in the Available Web Files list.</p></body></html>
EOF
    demo_make_png "$site/logo.png"
}

# Starts pyftpdlib on 127.0.0.1 at a port of its choosing and waits for its start-up line.
demo_start_server() {
    local root=$1 log=$2
    : >"$log"
    "$DEMO_PYTHON" -m pyftpdlib -i 127.0.0.1 -p 0 -w -d "$root" \
        -u "$DEMO_USER" -P "$DEMO_PASSWORD" >"$log" 2>&1 &
    DEMO_FTP_PID=$!
    local i
    for ((i = 0; i < 200; i++)); do
        DEMO_PORT=$(sed -n 's/.*starting FTP server on 127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' "$log" | head -n 1)
        [ -n "$DEMO_PORT" ] && return 0
        if ! kill -0 "$DEMO_FTP_PID" 2>/dev/null; then
            break
        fi
        sleep 0.1
    done
    echo "The demo FTP server did not start:" >&2
    cat "$log" >&2
    demo_stop
    return 1
}

demo_write_session() {
    local f
    {
        demo_line "127.0.0.1:$DEMO_PORT"
        demo_line "$DEMO_USER"
        demo_line "$DEMO_PASSWORD"
        demo_line "$DEMO_SITE"
        demo_line "site"
        demo_line "$DEMO_DIR/publish.log"
        demo_line "FALSE"
        demo_line "WEB_FILE_HEADER"
        demo_line "$DEMO_SITE/draft.html"
        demo_line "PUBLISH_LIST_HEADER"
        for f in about.html index.html logo.png style.css; do
            demo_line "$DEMO_SITE/$f"
        done
    } >"$DEMO_SESSION"
}

demo_setup() {
    local build=${1:-build} dir=${2:-}
    if [ ! -x "$DEMO_PYTHON" ] || ! "$DEMO_PYTHON" -c 'import pyftpdlib' 2>/dev/null; then
        echo "The demo needs Debian's python3-pyftpdlib (make deps installs it)." >&2
        return 1
    fi
    mkdir -p "$build"
    if [ -z "$dir" ]; then
        dir=$build/demo
    fi
    mkdir -p "$dir"
    DEMO_DIR=$(cd "$dir" && pwd)
    DEMO_SITE=$DEMO_DIR/website
    DEMO_SERVER=$DEMO_DIR/server
    DEMO_SESSION=$DEMO_DIR/demo.wu
    # Each run starts afresh, so what arrives on the server is this run's work. Only the
    # demo's own files go, whatever else the folder holds.
    rm -rf "$DEMO_SITE" "$DEMO_SERVER"
    rm -f "$DEMO_SESSION" "$DEMO_DIR/publish.log" "$DEMO_DIR/server.log" "$DEMO_DIR/program.log"
    mkdir -p "$DEMO_SERVER/site"
    demo_make_site "$DEMO_SITE"
    demo_start_server "$DEMO_SERVER" "$DEMO_DIR/server.log" || return 1
    demo_write_session
}

demo_stop() {
    if [ -n "${DEMO_FTP_PID:-}" ]; then
        kill "$DEMO_FTP_PID" 2>/dev/null || true
        wait "$DEMO_FTP_PID" 2>/dev/null || true
        DEMO_FTP_PID=
    fi
}
