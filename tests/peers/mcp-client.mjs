// A real MCP client (the official SDK's Client over its stdio transport) driving `Vistagon --mcp`.
// Usage: node mcp-client.mjs TOOL ARGUMENTS_JSON EXECUTABLE ARG...
//    or: node mcp-client.mjs --calls CALLS_JSON EXECUTABLE ARG...   (CALLS_JSON: [[tool, arguments], ...])
// A call may carry a third element {"until": {field: value, ...}, "within": ms}: it is made again every 200 ms until
// its result object has those values (a number: at least that much; anything else: equal), for up to "within" ms
// (60 s when left out); the last result is kept.
// Prints one JSON object: the server's description, the listed tools, a ping, and the result of calling TOOL
// ("call"), or of each call in order in one session ("calls").
// Two steps of CALLS_JSON are not tools: ["--await-file", {path, seconds}] creates path + ".ready" and waits until the
// test creates `path` (kept: {}); ["--ping", {}] pings the server (kept: the ping's result).
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { existsSync, writeFileSync } from "node:fs";
import { isDeepStrictEqual } from "node:util";

const pause = (milliseconds) => new Promise((resolve) => setTimeout(resolve, milliseconds));

async function awaitFile({ path, seconds }) {
  writeFileSync(path + ".ready", "");
  const deadline = Date.now() + seconds * 1000;
  while (!existsSync(path) && Date.now() < deadline)
    await pause(100);
  return { content: [{ type: "text", text: "{}" }] };
}

function reached(result, wanted) {
  if (result.isError) return false;
  let found;
  try {
    found = JSON.parse(result.content[0].text);
  } catch {
    return false;
  }
  return Object.entries(wanted).every(([key, value]) =>
    typeof value === "number" ? found[key] >= value : isDeepStrictEqual(found[key], value));
}

const [tool, argumentsJSON, command, ...args] = process.argv.slice(2);
// The whole environment, so the server sees the test's private XDG folders (the SDK passes only a few otherwise).
const transport = new StdioClientTransport({ command, args, env: process.env, stderr: "inherit" });
const client = new Client({ name: "vistagon-tests", version: "1.0.0" });
await client.connect(transport);
const server = client.getServerVersion();
const { tools } = await client.listTools();
const ping = await client.ping();
const report = { server, tools, ping };
if (tool === "--calls") {
  report.calls = [];
  for (const [name, callArguments, options] of JSON.parse(argumentsJSON)) {
    if (name === "--await-file") {
      report.calls.push(await awaitFile(callArguments));
      continue;
    }
    if (name === "--ping") {
      report.calls.push({ content: [{ type: "text", text: JSON.stringify(await client.ping()) }] });
      continue;
    }
    let result = await client.callTool({ name, arguments: callArguments });
    const deadline = Date.now() + (options?.within ?? 60000);
    while (options?.until && !reached(result, options.until) && Date.now() < deadline) {
      await pause(200);
      result = await client.callTool({ name, arguments: callArguments });
    }
    report.calls.push(result);
  }
} else {
  report.call = await client.callTool({ name: tool, arguments: JSON.parse(argumentsJSON) });
}
await client.close();
process.stdout.write(JSON.stringify(report) + "\n");
