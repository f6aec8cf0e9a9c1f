// Drives `parvel-bridge mcp` with the official MCP TypeScript SDK client and
// prints what it saw as one JSON document, for tests/e2e to judge.
// Usage: node client.mjs <parvel-bridge binary> <data folder> [JSON list of further tool calls]
// The server gets this process's whole environment (the SDK's default passes only a few
// variables), so that a test's SSL_CERT_FILE and the like reach it.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { LATEST_PROTOCOL_VERSION } from "@modelcontextprotocol/sdk/types.js";
import Ajv from "ajv";

const [bin, home, callsJson] = process.argv.slice(2);
const extraCalls = callsJson ? JSON.parse(callsJson) : [];

// Passes every message through and keeps a copy, so the handshake can be checked.
class RecordingTransport {
  constructor(inner) {
    this.inner = inner;
    this.sent = [];
    this.received = [];
    inner.onmessage = (message) => {
      this.received.push(message);
      this.onmessage?.(message);
    };
    inner.onerror = (error) => this.onerror?.(error);
    inner.onclose = () => this.onclose?.();
  }
  start() { return this.inner.start(); }
  send(message, options) {
    this.sent.push(message);
    return this.inner.send(message, options);
  }
  close() { return this.inner.close(); }
  get stderr() { return this.inner.stderr; }
}

const transport = new RecordingTransport(
  new StdioClientTransport({
    command: bin, args: ["--home", home, "mcp"], env: process.env, stderr: "pipe" }));
let stderrText = "";
transport.stderr.on("data", (chunk) => { stderrText += chunk.toString(); });

const client = new Client({ name: "parvel-bridge-e2e", version: "1.0.0" });
const timer = setTimeout(() => {
  console.error("timed out");
  process.exit(2);
}, 30000);

await client.connect(transport);
const initRequest = transport.sent.find((m) => m.method === "initialize");
const initReply = transport.received.find((m) => m.id === initRequest.id);

await client.ping();
const { tools } = await client.listTools();

// Each inputSchema must be a valid JSON Schema that a validator can compile
// and that accepts the tool's required arguments only when they are there.
const ajv = new Ajv({ strict: true });
const schemaChecks = tools.map((tool) => {
  const schema = tool.inputSchema;
  const metaValid = ajv.validateSchema(schema);
  const validate = ajv.compile(schema);
  const sample = {};
  for (const name of schema.required ?? []) {
    const property = schema.properties[name];
    const one = (type) => (type === "integer" ? 1 : "x@example.com");
    sample[name] = property.type === "array" ? [one(property.items.type)] : one(property.type);
  }
  return {
    name: tool.name,
    metaValid,
    metaErrors: ajv.errors ?? null,
    acceptsRequired: validate(sample),
    rejectsMissing: (schema.required ?? []).length === 0 ? null : !validate({}),
    rejectsUnknown: !validate({ ...sample, notAnArgument: 1 }),
  };
});

const listAccounts = await client.callTool({ name: "list_accounts", arguments: {} });
const unknownTool = await client.callTool({ name: "no_such_tool", arguments: {} });
const badUids = await client.callTool({
  name: "mark_read", arguments: { account: "1", uids: "5, x" } });
const extraResults = [];
for (const call of extraCalls) extraResults.push(await client.callTool(call));

await client.close();
clearTimeout(timer);

console.log(JSON.stringify({
  clientProtocolVersion: LATEST_PROTOCOL_VERSION,
  requestedProtocolVersion: initRequest.params.protocolVersion,
  initializeResult: initReply.result,
  serverVersion: client.getServerVersion(),
  instructions: client.getInstructions(),
  tools,
  schemaChecks,
  listAccounts,
  unknownTool,
  badUids,
  extraResults,
  stderr: stderrText,
}));
