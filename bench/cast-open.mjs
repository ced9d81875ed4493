// The npm castv2 package's client on the same path as bench-cast_open: connect over TLS, CONNECT to receiver-0,
// GET_STATUS, and the time until the first RECEIVER_STATUS arrives. Prints the median and mean of RUNS opens in ms.
//   node bench/cast-open.mjs PORT [RUNS]
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { Client } = require('castv2');
const { CastMessage } = require('castv2/lib/proto');

const port = Number(process.argv[2]);
const runs = Number(process.argv[3] ?? 200);

function openOnce() {
  return new Promise((resolve, reject) => {
    const start = performance.now();
    const client = new Client();
    client.on('error', reject);
    client.connect({ host: '127.0.0.1', port }, () => {
      const connection = client.createChannel('sender-0', 'receiver-0', 'urn:x-cast:com.google.cast.tp.connection', 'JSON');
      const receiver = client.createChannel('sender-0', 'receiver-0', 'urn:x-cast:com.google.cast.receiver', 'JSON');
      receiver.on('message', (data) => {
        if (data.type !== 'RECEIVER_STATUS') return;
        const elapsed = performance.now() - start;
        client.close();
        resolve(elapsed);
      });
      connection.send({ type: 'CONNECT' });
      receiver.send({ type: 'GET_STATUS', requestId: 1 });
    });
  });
}

// The package loads its protobuf definition asynchronously; a send before that throws.
for (;;) {
  try {
    CastMessage.serialize({ protocolVersion: 0, sourceId: 's', destinationId: 'd', namespace: 'n', payloadType: 0 });
    break;
  } catch {
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}
const times = [];
for (let i = 0; i < 20; ++i) await openOnce();
for (let i = 0; i < runs; ++i) times.push(await openOnce());
times.sort((a, b) => a - b);
const mean = times.reduce((sum, t) => sum + t, 0) / times.length;
console.log(JSON.stringify({ medianMs: +times[Math.floor(times.length / 2)].toFixed(3), meanMs: +mean.toFixed(3) }));
