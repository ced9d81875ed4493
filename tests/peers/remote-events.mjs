// An events socket opened by the npm "ws" client, a WebSocket implementation that is not ours.
// Usage: node remote-events.mjs URL TOKEN
// Prints one line per message received ("message <text>"), then "close <code>" when the socket closes.
import WebSocket from "ws";

const [url, token] = process.argv.slice(2);
const socket = new WebSocket(url, { headers: { Authorization: `Bearer ${token}` }, rejectUnauthorized: false });
socket.on("open", () => process.stdout.write("open\n"));
socket.on("message", (data) => process.stdout.write(`message ${data}\n`));
socket.on("close", (code) => {
  process.stdout.write(`close ${code}\n`);
  process.exit(0);
});
socket.on("error", (error) => {
  process.stderr.write(`${error.message}\n`);
  process.exit(1);
});
