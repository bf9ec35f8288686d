/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from 'vite';
import preact from '@preact/preset-vite';
import { gzipSync } from 'node:zlib';
import { openSync, readSync, closeSync } from 'node:fs';
import { join } from 'node:path';

// The 271 flag pictures are two thirds of the page. They ship gzip-compressed under their
// own names (unchanged pictures, a third of the bytes): the program's page packer inflates
// them at build time, and the preview server below (like any HTTP server) sends them with
// Content-Encoding: gzip.
function compressedFlags(): Plugin {
  return {
    name: 'tarvex-compressed-flags',
    apply: 'build',
    generateBundle(_options, bundle) {
      for (const file of Object.values(bundle)) {
        if (file.type !== 'asset' || !file.fileName.endsWith('.svg')) continue;
        if (!file.originalFileNames.some((name) => name.includes('flag-icons/'))) continue;
        file.source = gzipSync(file.source, { level: 9 });
      }
    },
  };
}

function startsWithGzip(path: string): boolean {
  try {
    const fd = openSync(path, 'r');
    const head = Buffer.alloc(2);
    readSync(fd, head, 0, 2, 0);
    closeSync(fd);
    return head[0] === 0x1f && head[1] === 0x8b;
  } catch {
    return false;
  }
}

function servesCompressedFlags(): Plugin {
  return {
    name: 'tarvex-serve-compressed-flags',
    configurePreviewServer(server) {
      const root = server.config.build.outDir;
      server.middlewares.use((req, res, next) => {
        const path = (req.url ?? '').split('?')[0];
        if (path.endsWith('.svg') && startsWithGzip(join(server.config.root, root, decodeURIComponent(path))))
          res.setHeader('Content-Encoding', 'gzip');
        next();
      });
    },
  };
}

// The built page is embedded into the application and served from its own scheme,
// so everything it needs (font, flags, logo) ships inside dist/.
export default defineConfig({
  plugins: [preact(), compressedFlags(), servesCompressedFlags()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
  },
  server: { host: '127.0.0.1' },
  preview: { host: '127.0.0.1' },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
  },
});
