// A scripted companion phone for the tests: real TLS (with an optional client
// certificate), real WebSocket (ws) and real MessagePack (@msgpack/msgpack).
// Reads one JSON command per line on stdin, writes one JSON event per line on stdout.
//   {"op":"connect","url":"wss://127.0.0.1:PORT","cert":"c.pem","key":"k.pem","autoPong":true}
//   {"op":"send","msg":{...}}              one MessagePack binary message
//   {"op":"sendText","text":"..."}         one text message
//   {"op":"sendRaw","base64":"...","binary":false}
//   {"op":"close"}
// Byte strings travel as {"$bytes":"<base64>"} in both directions.
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';

const require = createRequire(process.env.ZELVIO_NODE_MODULES + '/');
const WebSocket = require('ws');
const { encode, decode } = require('@msgpack/msgpack');

let socket = null;

function emit(event) {
    process.stdout.write(JSON.stringify(event) + '\n');
}

function toJsonValue(value) {
    if (value instanceof Uint8Array)
        return { $bytes: Buffer.from(value).toString('base64') };
    if (typeof value === 'bigint')
        return Number(value);
    if (Array.isArray(value))
        return value.map(toJsonValue);
    if (value && typeof value === 'object') {
        const result = {};
        for (const [k, v] of Object.entries(value))
            result[k] = toJsonValue(v);
        return result;
    }
    return value;
}

function fromJsonValue(value) {
    if (Array.isArray(value))
        return value.map(fromJsonValue);
    if (value && typeof value === 'object') {
        if (typeof value.$bytes === 'string')
            return new Uint8Array(Buffer.from(value.$bytes, 'base64'));
        const result = {};
        for (const [k, v] of Object.entries(value))
            result[k] = fromJsonValue(v);
        return result;
    }
    return value;
}

function connect(command) {
    const options = { rejectUnauthorized: false, autoPong: command.autoPong !== false };
    if (command.cert)
        options.cert = readFileSync(command.cert);
    if (command.key)
        options.key = readFileSync(command.key);
    socket = new WebSocket(command.url, options);
    socket.on('open', () => {
        const certificate = socket._socket.getPeerCertificate();
        emit({ event: 'open', serverCertificate: certificate && certificate.raw ? certificate.raw.toString('base64') : null });
    });
    socket.on('message', (data, isBinary) => {
        if (!isBinary) {
            emit({ event: 'text', text: data.toString() });
            return;
        }
        try {
            emit({ event: 'message', msg: toJsonValue(decode(data)) });
        } catch (error) {
            emit({ event: 'undecodable', error: String(error) });
        }
    });
    socket.on('ping', () => emit({ event: 'ping' }));
    socket.on('close', (code, reason) => emit({ event: 'close', code, reason: reason.toString() }));
    socket.on('error', (error) => emit({ event: 'error', error: String(error.message || error) }));
}

const lines = createInterface({ input: process.stdin });
lines.on('line', (line) => {
    if (!line.trim())
        return;
    const command = JSON.parse(line);
    switch (command.op) {
    case 'connect':
        connect(command);
        break;
    case 'send':
        socket.send(encode(fromJsonValue(command.msg)), { binary: true });
        break;
    case 'sendText':
        socket.send(command.text, { binary: false });
        break;
    case 'sendRaw':
        socket.send(Buffer.from(command.base64, 'base64'), { binary: !!command.binary });
        break;
    case 'close':
        socket.close(1000);
        break;
    }
});
lines.on('close', () => process.exit(0));
