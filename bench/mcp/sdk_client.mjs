// The official TypeScript SDK client side of the tool-server benchmark:
// connects to the same reference server as our client (over stdio), makes
// warm-up calls, then times `calls` sequential tools/call round trips and
// prints {"micros":[...]} (one duration per call, in microseconds) on one
// line. The C++ side computes the statistics for both clients alike.
//
//   node sdk_client.mjs <server script> <calls> <warm-up calls>
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [serverScript, callsArg, warmArg] = process.argv.slice(2);
const calls = Number(callsArg ?? 1000);
const warm = Number(warmArg ?? 50);
const request = { name: "echo", arguments: { message: "hello" } };

const transport = new StdioClientTransport({
  command: process.execPath,
  args: [serverScript, "stdio"],
  stderr: "ignore",
});
const client = new Client({ name: "veltrane-bench-sdk", version: "1.0.0" });
await client.connect(transport);

for (let i = 0; i < warm; i++) await client.callTool(request);
const micros = [];
for (let i = 0; i < calls; i++) {
  const start = process.hrtime.bigint();
  await client.callTool(request);
  micros.push(Number(process.hrtime.bigint() - start) / 1000);
}
await client.close();
process.stdout.write(JSON.stringify({ micros }) + "\n");
