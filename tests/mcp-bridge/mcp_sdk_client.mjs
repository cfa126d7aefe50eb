// Drives the built bridge with the MCP client of @modelcontextprotocol/sdk, as a coding agent
// would, and prints what the client saw as one JSON object on standard output.
//
//   node mcp_sdk_client.mjs <scenario.json>
//
// The scenario names the bridge binary, its environment and the tool calls to make, in order:
//   {"command": "...", "env": {...}, "calls": [{"name": "...", "arguments": {...}}, ...]}
// The output holds the initialize answer, the raw tools/list answer, one entry per call
// ({"result": ...} or {"error": {"code", "message"}}), the client's transport errors and the
// bridge's exit code once its input has been closed.
import { readFileSync } from 'node:fs';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const scenario = JSON.parse(readFileSync(process.argv[2], 'utf8'));

const transport = new StdioClientTransport({
    command: scenario.command,
    args: [],
    env: scenario.env,
    stderr: 'pipe',
});
let stderrText = '';
transport.stderr.on('data', (chunk) => { stderrText += chunk.toString(); });

let negotiatedVersion = null;
// Only HTTP transports use it; here it just tells us the version the client settled on.
transport.setProtocolVersion = (version) => { negotiatedVersion = version; };

const transportErrors = [];
const client = new Client({ name: 'zelvio-bridge-test', version: '1.0.0' }, { capabilities: {} });
client.onerror = (error) => { transportErrors.push(String(error?.message ?? error)); };

const output = { calls: [] };
await client.connect(transport);
output.initialize = {
    protocolVersion: negotiatedVersion,
    serverInfo: client.getServerVersion(),
    capabilities: client.getServerCapabilities(),
    instructions: client.getInstructions(),
};

// Keep the raw tools/list answer: the parsed one may drop members the schema check should see.
const rawMessages = [];
const forward = transport.onmessage;
transport.onmessage = (message, extra) => { rawMessages.push(message); forward(message, extra); };

const listed = await client.listTools({ cursor: 'ignored-cursor' });
const rawList = rawMessages.find((message) => message.result && message.result.tools);
output.toolsList = rawList ? rawList.result : listed;

for (const call of scenario.calls) {
    try {
        output.calls.push({ result: await client.callTool({ name: call.name, arguments: call.arguments }) });
    } catch (error) {
        output.calls.push({ error: { code: error.code ?? null, message: String(error.message) } });
    }
}

// Closing the client ends the bridge's input; it must then exit by itself, with status 0.
const exited = new Promise((resolve) => {
    transport._process.once('exit', (code, signal) => resolve({ code, signal }));
});
await client.close();
output.exit = await exited;
output.transportErrors = transportErrors;
output.stderr = stderrText;
process.stdout.write(JSON.stringify(output));
