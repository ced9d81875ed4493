// The reference for bench/mcp-ping.sh: the official MCP SDK's own stdio server with one tool.
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";

const server = new McpServer({ name: "reference", version: "1.0.0" });
server.registerTool("echo", { description: "Answers with its text." }, async () => ({
  content: [{ type: "text", text: "ok" }],
}));
await server.connect(new StdioServerTransport());
