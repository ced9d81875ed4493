#!/usr/bin/env bash
# Makes the binary seeds of the fuzz corpora under tests/fuzz/corpus/ from clips made by ffmpeg, mkvmerge,
# dvdauthor and xorriso, cut to the part each reader looks at. The text seeds (envelopes, requests, stores) are
# written by hand and kept as they are. Run again after a reader learns a new part of a format.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
corpus=$here/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seed() {  # seed TARGET NAME < bytes
  mkdir -p "$corpus/$1"
  cat >"$corpus/$1/$2"
}

ff() { ffmpeg -nostdin -v error -y "$@"; }

# MPEG-TS: the program tables, then packets of every stream, with languages and a teletext-free subtitle track.
ff -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i sine=duration=1 -f lavfi -i sine=frequency=880:duration=1 \
  -map 0:v -map 1:a -map 2:a -c:v mpeg2video -c:a:0 ac3 -c:a:1 mp2 -metadata:s:a:0 language=eng \
  -metadata:s:a:1 language=deu -f mpegts "$work/a.ts"
head -c $((188 * 48)) "$work/a.ts" | seed fuzz_transport_stream_tracks mpeg2-ac3-mp2.ts
ff -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i sine=duration=1 -c:v libx264 -preset ultrafast \
  -c:a aac -f mpegts "$work/b.ts"
head -c $((188 * 48)) "$work/b.ts" | seed fuzz_transport_stream_tracks h264-aac.ts

# Matroska: the head with its tracks (several audio tracks, so the order patch has work), and the Cues element.
ff -f lavfi -i testsrc=size=64x48:rate=10:duration=3 -f lavfi -i sine=duration=3 -f lavfi -i sine=frequency=880:duration=3 \
  -map 0:v -map 1:a -map 2:a -c:v mpeg4 -g 10 -c:a:0 ac3 -c:a:1 aac -metadata:s:a:0 language=eng \
  -metadata:s:a:1 language=fre -metadata:s:a:1 title=Commentary "$work/a.mkv"
mkvmerge -q -o "$work/b.mkv" "$work/a.mkv"
for file in a b; do
  head -c 4096 "$work/$file.mkv" | seed fuzz_matroska_tracks "$file.mkv"
  head -c 4096 "$work/$file.mkv" | seed fuzz_matroska_cues "$file-head.mkv"
  python3 - "$work/$file.mkv" <<'PY' | seed fuzz_matroska_cues "$file-cues.ebml"
import sys
data = open(sys.argv[1], "rb").read()
at = data.find(bytes.fromhex("1C53BB6B"))
assert at >= 0, "no Cues element"
sys.stdout.buffer.write(data[at:at + 4096])
PY
done

# A head whose Duration claims 1e300 ticks, as a crafted file does: finite, so only the duration bound stops it.
python3 - "$corpus/fuzz_matroska_tracks/a.mkv" <<'PY' | seed fuzz_matroska_tracks absurd-duration.mkv
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.find(bytes.fromhex("448988"))
assert at >= 0, "no eight-byte Duration"
data[at + 3:at + 11] = struct.pack(">d", 1e300)
sys.stdout.buffer.write(data)
PY

# MP4: the body of the movie box (its tracks), as the reader is handed it.
ff -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i sine=duration=1 -c:v libx264 -preset ultrafast \
  -c:a aac -metadata:s:a:0 language=eng -movflags +faststart "$work/a.mp4"
ff -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v mpeg4 -metadata:s:v:0 rotate=90 "$work/b.mov"
for file in a.mp4 b.mov; do
  python3 - "$work/$file" <<'PY' | seed fuzz_movie_tracks "$file.moov"
import struct, sys
data = open(sys.argv[1], "rb").read()
at = 0
while at + 8 <= len(data):
    size, kind = struct.unpack(">I4s", data[at:at + 8])
    if kind == b"moov":
        sys.stdout.buffer.write(data[at + 8:at + size])
        break
    at += size
else:
    raise SystemExit("no movie box")
PY
done

# A copied DVD: its two navigation files for the IFO reader (a mode byte, the manager's length in 64-byte units,
# the manager, the title set) and the title set alone after a canned manager; the disc image without its empty
# system area, up to its last directory, for the ISO 9660 reader.
ff -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 -c:v mpeg2video -b:v 1500k -g 12 \
  -c:a ac3 -b:a 128k -ar 48000 -f dvd -muxrate 10080000 -packetsize 2048 "$work/title.mpg"
cat >"$work/dvd.xml" <<XML
<dvdauthor><vmgm/><titleset><titles><video format="pal"/><audio lang="en"/>
<pgc><vob file="$work/title.mpg" chapters="0"/></pgc><pgc><vob file="$work/title.mpg"/></pgc></titles></titleset></dvdauthor>
XML
VIDEO_FORMAT=PAL dvdauthor -o "$work/disc" -x "$work/dvd.xml" 2>/dev/null
manager=$work/disc/VIDEO_TS/VIDEO_TS.IFO
titles=$work/disc/VIDEO_TS/VTS_01_0.IFO
units=$(( $(stat -c %s "$manager") / 64 ))
{ printf "\\x02\\x$(printf %02x "$units")"; cat "$manager" "$titles"; } | seed fuzz_dvd_ifo two-titles.bin
{ printf '\x01\x00'; cat "$titles"; } | seed fuzz_dvd_ifo title-set-only.bin
xorriso -as mkisofs -quiet -V MOVIE -o "$work/disc.iso" "$work/disc" 2>/dev/null
tail -c +$((16 * 2048 + 1)) "$work/disc.iso" | head -c $((8 * 2048)) | seed fuzz_iso9660 disc.iso-tail

# Cast receiver streams: a first byte that picks the size of the pieces they arrive in, then length-prefixed
# CastMessage frames: heartbeat, connection, receiver and media messages, a binary payload, fields out of order
# and unknown ones, invalid UTF-8, several frames at once and one cut short.
python3 - "$corpus/fuzz_cast_frames" <<'PY'
import os, struct, sys
folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)

def varint(n):
    out = bytearray()
    while n >= 0x80:
        out.append(n & 0x7F | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)

def text(field, value):
    value = value if isinstance(value, bytes) else value.encode()
    return varint(field << 3 | 2) + varint(len(value)) + value

def body(namespace, payload, source="sender-0", destination="receiver-0", binary=None):
    out = b"\x08\x00" + text(2, source) + text(3, destination) + text(4, "urn:x-cast:com.google.cast." + namespace)
    if binary is not None:
        return out + b"\x28\x01" + text(7, binary)
    return out + b"\x28\x00" + text(6, payload)

def frame(data):
    return struct.pack(">I", len(data)) + data

def seed(name, piece, *frames):
    with open(os.path.join(folder, name), "wb") as out:
        out.write(bytes([piece]) + b"".join(frames))

ping = frame(body("tp.heartbeat", '{"type":"PING"}'))
seed("ping", 255, ping)
seed("ping-byte-by-byte", 0, ping)
seed("connect-launch", 6,
     frame(body("tp.connection", '{"type":"CONNECT"}')),
     frame(body("receiver", '{"type":"LAUNCH","appId":"CC1AD845","requestId":1}')))
seed("receiver-status", 63, frame(body("receiver",
     '{"type":"RECEIVER_STATUS","requestId":2,"status":{"applications":[{"appId":"CC1AD845",'
     '"displayName":"Default Media Receiver","sessionId":"7E2FF513","transportId":"web-5",'
     '"namespaces":[{"name":"urn:x-cast:com.google.cast.media"}]}],"volume":{"level":0.5,"muted":false}}}',
     source="receiver-0", destination="sender-0")))
seed("media-status", 17, frame(body("media",
     '{"type":"MEDIA_STATUS","requestId":3.0,"status":[{"mediaSessionId":1,"playerState":"PLAYING",'
     '"currentTime":61.9,"media":{"duration":120.5}}]}', source="web-5", destination="sender-0")))
seed("load-failed", 31, frame(body("media", '{"type":"LOAD_FAILED","requestId":"4"}', source="web-5")))
seed("binary", 255, frame(body("tp.deviceauth", None, binary=b"\x0a\x00\xff\xfe")))
# Fields in another order, repeated, and unknown ones of every wire type that is skipped.
seed("odd-fields", 9, frame(text(6, '{"type":"PONG"}') + b"\x29" + b"\x00" * 8 + b"\x2d" + b"\x00" * 4
     + text(4, "urn:x-cast:com.google.cast.tp.heartbeat") + text(4, "urn:x-cast:a") + b"\x78\x96\x01"
     + text(15, "unknown") + b"\x0d\x01\x02\x03\x04"))
seed("invalid-utf8", 255, frame(text(2, b"sender-\xff") + text(6, b'{"type":"\xc3\x28"}')))
seed("empty-and-close", 3, frame(b""), frame(body("tp.connection", '{"type":"CLOSE"}', source="receiver-0")))
seed("cut-short", 255, ping[:40])
seed("too-long", 255, struct.pack(">I", 65537) + b"\x08\x00")
seed("group-wire-type", 255, frame(b"\x0b\x0c"))
PY
