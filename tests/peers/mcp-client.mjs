// A real MCP client (the official SDK's Client over its stdio transport) driving `Vistagon --mcp`.
// Usage: node mcp-client.mjs TOOL ARGUMENTS_JSON EXECUTABLE ARG...
// Prints one JSON object: the server's description, the listed tools, a ping, and the result of calling TOOL.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [tool, argumentsJSON, command, ...args] = process.argv.slice(2);
const transport = new StdioClientTransport({ command, args, stderr: "inherit" });
const client = new Client({ name: "vistagon-tests", version: "1.0.0" });
await client.connect(transport);
const server = client.getServerVersion();
const { tools } = await client.listTools();
const ping = await client.ping();
const call = await client.callTool({ name: tool, arguments: JSON.parse(argumentsJSON) });
await client.close();
process.stdout.write(JSON.stringify({ server, tools, ping, call }) + "\n");
