// Serves a built page on loopback for the Chromium reference run of the app benchmark.
// A stub of window.__TARVEX__ is put before the page's scripts, as the application injects
// its bridge there; its calls never answer (the page stays on its first screen).
//   node app_page_server.mjs <page directory> <port>
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';

const [root, port] = process.argv.slice(2);
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml',
  '.png': 'image/png', '.json': 'application/json', '.woff2': 'font/woff2', '.woff': 'font/woff' };
const stub = '<script>window.__TARVEX__ = { invoke: () => new Promise(() => {}), '
  + 'listen: () => Promise.resolve(() => {}), unlisten: () => {} };</script>';

http.createServer((req, res) => {
  let file = path.join(root, decodeURIComponent(new URL(req.url, 'http://x').pathname));
  if (!file.startsWith(path.resolve(root)) || !fs.existsSync(file) || fs.statSync(file).isDirectory())
    file = path.join(root, 'index.html');
  let body = fs.readFileSync(file);
  if (file.endsWith('.html'))
    body = Buffer.from(body.toString().replace('<head>', '<head>' + stub));
  const headers = { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' };
  if (body[0] === 0x1f && body[1] === 0x8b) headers['Content-Encoding'] = 'gzip'; // the flags ship compressed
  res.writeHead(200, headers);
  res.end(body);
}).listen(Number(port), '127.0.0.1');
