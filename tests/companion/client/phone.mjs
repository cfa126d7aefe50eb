// A scripted companion phone for the tests: real TLS (with an optional client
// certificate), real WebSocket (ws) and real MessagePack (@msgpack/msgpack).
// Reads one JSON command per line on stdin, writes one JSON event per line on stdout.
//   {"op":"connect","url":"wss://127.0.0.1:PORT","cert":"c.pem","key":"k.pem","autoPong":true}
//   {"op":"send","msg":{...}}              one MessagePack binary message
//   {"op":"sendText","text":"..."}         one text message
//   {"op":"sendRaw","base64":"...","binary":false}
//   {"op":"close"}
//   {"op":"pause"} / {"op":"resume"}        stop / go on reading from the connection
//   {"op":"sendUnmasked","base64":"...","binary":true}   one frame without the client's mask
//   {"op":"raw","port":P,"count":N,"tls":true,"cert":..,"key":..,"localAddress":"127.0.0.2",
//    "send":"none"|"upgrade"|"drip","dripMs":50}
//       N bare connections (no WebSocket client) that send nothing, a whole upgrade
//       request, or one byte of it every dripMs; events rawOpen, rawData, rawClose carry
//       the connection's index.
// Byte strings travel as {"$bytes":"<base64>"} in both directions.
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import net from 'node:net';
import tls from 'node:tls';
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
    if (command.localAddress)
        options.localAddress = command.localAddress;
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

function unmaskedFrame(payload, binary) {
    const header = payload.length < 126 ? Buffer.from([0x80 | (binary ? 2 : 1), payload.length])
                                        : Buffer.from([0x80 | (binary ? 2 : 1), 126, payload.length >> 8, payload.length & 0xff]);
    return Buffer.concat([header, payload]);
}

function raw(command) {
    const request = Buffer.from(`GET / HTTP/1.1\r\nHost: 127.0.0.1:${command.port}\r\nUpgrade: websocket\r\n`
        + 'Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n');
    for (let index = 0; index < (command.count || 1); ++index) {
        const options = { host: '127.0.0.1', port: command.port, rejectUnauthorized: false };
        if (command.localAddress)
            options.localAddress = command.localAddress;
        if (command.cert)
            options.cert = readFileSync(command.cert);
        if (command.key)
            options.key = readFileSync(command.key);
        let sent = 0;
        let timer = null;
        const ready = command.tls === false ? 'connect' : 'secureConnect';
        const connection = command.tls === false ? net.connect(options) : tls.connect(options);
        connection.on(ready, () => {
            emit({ event: 'rawOpen', index });
            if (command.send === 'upgrade') {
                connection.write(request);
                sent = request.length;
            } else if (command.send === 'drip') {
                timer = setInterval(() => {
                    if (sent >= request.length) {
                        clearInterval(timer);
                        return;
                    }
                    connection.write(request.subarray(sent, sent + 1));
                    ++sent;
                }, command.dripMs || 50);
            }
        });
        connection.on('data', (data) => emit({ event: 'rawData', index, text: data.toString('latin1') }));
        connection.on('error', () => {});
        connection.on('close', () => {
            if (timer)
                clearInterval(timer);
            emit({ event: 'rawClose', index, sent, total: request.length });
        });
    }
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
    case 'pause':
        socket._socket.pause();
        break;
    case 'resume':
        socket._socket.resume();
        break;
    case 'sendUnmasked':
        socket._socket.write(unmaskedFrame(Buffer.from(command.base64, 'base64'), !!command.binary));
        break;
    case 'raw':
        raw(command);
        break;
    }
});
lines.on('close', () => process.exit(0));
