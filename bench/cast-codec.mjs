// The npm castv2 package's codec on bench/cast-messages.json, as its channel uses it: CastMessage.serialize behind
// a 4-byte big-endian length (PacketStreamWrapper.send), then the length read and CastMessage.parse. Prints
// {"framesPerSecond": N} after 3 s of frames.
//   node bench/cast-codec.mjs [MESSAGES.json]
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const { CastMessage } = require('castv2/lib/proto');

const here = dirname(fileURLToPath(import.meta.url));
const messages = JSON.parse(readFileSync(process.argv[2] ?? join(here, 'cast-messages.json'), 'utf8')).map((m) => ({
  protocolVersion: 0,
  sourceId: m.source,
  destinationId: m.destination,
  namespace: m.namespace,
  payloadType: 0,
  payloadUtf8: m.payload,
}));

function round() {
  for (const message of messages) {
    const body = CastMessage.serialize(message);
    const header = Buffer.alloc(4);
    header.writeUInt32BE(body.length, 0);
    const frame = Buffer.concat([header, body]);
    const length = frame.readUInt32BE(0);
    const parsed = CastMessage.parse(frame.subarray(4, 4 + length));
    if (parsed.payloadUtf8.length !== message.payloadUtf8.length) throw new Error('a frame did not come back');
  }
}

// The package loads its protobuf definition asynchronously.
for (;;) {
  try {
    CastMessage.serialize(messages[0]);
    break;
  } catch {
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}
const warmUntil = performance.now() + 1000;
while (performance.now() < warmUntil) round();
let frames = 0;
const start = performance.now();
let now = start;
while (now - start < 3000) {
  for (let i = 0; i < 100; ++i) round();
  frames += 100 * messages.length;
  now = performance.now();
}
console.log(JSON.stringify({ framesPerSecond: Math.round(frames / ((now - start) / 1000)) }));
