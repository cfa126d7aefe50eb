// One paired phone for the companion benchmark: subscribes to a terminal slot and records
// when (CLOCK_MONOTONIC nanoseconds) each stamp "T<ns>;" of the terminal output first
// arrived, once stdin has said "scan" (before that it only counts bytes, so the stand-in
// phones, which share the desktop's processors here, cost it little while its throughput
// is measured). Prints one JSON line with the arrivals when stdin closes.
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';

const require = createRequire(process.env.ZELVIO_NODE_MODULES + '/');
const WebSocket = require('ws');
const { encode, decode } = require('@msgpack/msgpack');

const [url, certPath, keyPath, sessionId, slot] = process.argv.slice(2);
// First arrival of each stamp: [stamp ns, received ns] (a block of lines shares one stamp).
const arrivals = new Map();
let carry = '';
let bytes = 0;
let scanning = false;

const socket = new WebSocket(url, { rejectUnauthorized: false, cert: readFileSync(certPath), key: readFileSync(keyPath) });
socket.on('message', (data) => {
    const now = process.hrtime.bigint();
    const message = decode(data);
    if (message.type === 'auth_status') {
        socket.send(encode({ type: 'terminal_subscribe', session_id: sessionId, slot }));
        return;
    }
    if (message.type === 'terminal_subscribed') {
        process.stdout.write(JSON.stringify({ subscribed: true }) + '\n');
        return;
    }
    if (message.type !== 'terminal_output')
        return;
    bytes += message.data.length;
    if (!scanning)
        return;
    const text = carry + Buffer.from(message.data).toString('latin1');
    const pattern = /T(\d{19});/g;
    let match;
    let last = 0;
    while ((match = pattern.exec(text)) !== null) {
        if (!arrivals.has(match[1]))
            arrivals.set(match[1], now.toString());
        last = pattern.lastIndex;
    }
    carry = text.slice(Math.max(last, text.length - 24));
});
process.stdin.on('data', (data) => {
    if (data.toString().includes('scan'))
        scanning = true;
});
process.stdin.on('end', () => {
    process.stdout.write(JSON.stringify({ arrivals: [...arrivals.entries()], bytes }) + '\n');
    socket.close();
    setTimeout(() => process.exit(0), 100);
});
