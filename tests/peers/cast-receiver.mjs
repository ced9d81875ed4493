// A scripted Cast receiver on the npm castv2 package's server (its TLS, framing and protobuf codec, not ours):
// the platform's connection, heartbeat and receiver namespaces and a Default Media Receiver that plays what it is
// told. Every message it receives is printed as one JSON line ("heard {...}"), so a test can check what a sender
// said; "listening PORT" comes first.
//
// Usage: node cast-receiver.mjs CERT.pem KEY.pem [--running] [--ping]
//   --running  the Default Media Receiver already runs and plays a video at 61.9 s of 120.5 s (another sender
//              started it)
//   --ping     the receiver pings the sender once it has connected
//   --load-offset=S  a load starts S seconds after the position it asked for (a receiver that starts elsewhere)
//   --load-state=STATE  a load answers this player state (IDLE: the media did not start) instead of PLAYING
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { Server } = require('castv2');

const [certificate, key, ...flags] = process.argv.slice(2);
const running = flags.includes('--running');
const pings = flags.includes('--ping');
const flagValue = (name) => flags.find((flag) => flag.startsWith(name + '='))?.slice(name.length + 1);
const loadOffset = Number(flagValue('--load-offset') ?? 0);
const loadState = flagValue('--load-state') ?? 'PLAYING';

const ns = {
  connection: 'urn:x-cast:com.google.cast.tp.connection',
  heartbeat: 'urn:x-cast:com.google.cast.tp.heartbeat',
  receiver: 'urn:x-cast:com.google.cast.receiver',
  media: 'urn:x-cast:com.google.cast.media',
};
const appId = 'CC1AD845';
const transportId = 'web-7';

let launched = running;
let volume = { level: 0.5, muted: false };
let mediaSessionId = running ? 4 : 0;
let media = running
  ? { playerState: 'PLAYING', currentTime: 61.9, media: { contentId: 'http://127.0.0.1:9/cast/1/file', duration: 120.5 } }
  : null;

function receiverStatus(requestId) {
  const status = { volume };
  status.applications = launched
    ? [{ appId: 'E8C28D3C', displayName: 'Backdrop' }, { appId, displayName: 'Default Media Receiver', transportId, sessionId: 's-1' }]
    : [];
  return { type: 'RECEIVER_STATUS', requestId, status };
}

function mediaStatus(requestId) {
  const status = media ? [{ mediaSessionId, ...media }] : [];
  return { type: 'MEDIA_STATUS', requestId, status };
}

const server = new Server({ cert: readFileSync(certificate), key: readFileSync(key) });

server.on('message', (client, source, destination, namespace, data) => {
  console.log('heard ' + JSON.stringify({ source, destination, namespace, payload: data }));
  const reply = (payload, from = destination) => server.send(client, from, source, namespace, JSON.stringify(payload));
  let message;
  try {
    message = JSON.parse(data);
  } catch {
    return;
  }
  const requestId = message.requestId;
  if (namespace === ns.heartbeat) {
    if (message.type === 'PING') reply({ type: 'PONG' });
    return;
  }
  if (namespace === ns.connection) {
    if (message.type === 'CONNECT' && destination === 'receiver-0' && pings)
      server.send(client, 'receiver-0', source, ns.heartbeat, JSON.stringify({ type: 'PING' }));
    return;
  }
  if (namespace === ns.receiver) {
    if (message.type === 'LAUNCH' && message.appId === appId) launched = true;
    if (message.type === 'SET_VOLUME') volume = { ...volume, ...message.volume };
    reply(receiverStatus(requestId));
    return;
  }
  if (namespace !== ns.media) return;
  if (destination !== transportId || !launched) {
    reply({ type: 'INVALID_REQUEST', requestId, reason: 'INVALID_COMMAND' });
    return;
  }
  switch (message.type) {
    case 'GET_STATUS':
      reply(mediaStatus(requestId));
      return;
    case 'LOAD':
      mediaSessionId += 1;
      media = {
        playerState: loadState,
        currentTime: (message.currentTime ?? 0) + loadOffset,
        activeTrackIds: message.activeTrackIds ?? [],
        media: message.media,
      };
      reply(mediaStatus(requestId));
      return;
    default:
      break;
  }
  if (message.mediaSessionId !== mediaSessionId || !media) {
    reply({ type: 'INVALID_REQUEST', requestId, reason: 'INVALID_MEDIA_SESSION_ID' });
    return;
  }
  if (message.type === 'PAUSE') media.playerState = 'PAUSED';
  else if (message.type === 'PLAY') media.playerState = 'PLAYING';
  else if (message.type === 'SEEK') media.currentTime = message.currentTime;
  else if (message.type === 'STOP') media = { ...media, playerState: 'IDLE', idleReason: 'CANCELLED' };
  reply(mediaStatus(requestId));
});

server.listen(0, '127.0.0.1', () => {
  console.log('listening ' + server.server.address().port);
});
process.on('SIGTERM', () => {
  server.close();
  process.exit(0);
});
