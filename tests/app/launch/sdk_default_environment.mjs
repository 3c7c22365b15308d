// Downloads one file with the official MCP TypeScript SDK client, which starts KestroMCP with
// the environment it passes by default, through the window application.
// usage: node sdk_default_environment.mjs NPM_DIR KESTRO_MCP MEDIA_URL
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { waitUntilFinished } from '../../mcp/finished_download.mjs';

const [npmDir, serverPath, mediaURL] = process.argv.slice(2);
const require = createRequire(`${npmDir}/package.json`);
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport, DEFAULT_INHERITED_ENV_VARS } = require('@modelcontextprotocol/sdk/client/stdio.js');

assert.deepEqual(DEFAULT_INHERITED_ENV_VARS, ['HOME', 'LOGNAME', 'PATH', 'SHELL', 'TERM', 'USER']);
// Only what the machine of the test lacks comes on top of the default: the stand-in for
// /run/user and the test build's sanitizer settings. The SDK adds them to its default list.
const extra = {};
for (const name of ['KESTRO_RUN_USER_DIR', 'ASAN_OPTIONS', 'LSAN_OPTIONS', 'UBSAN_OPTIONS']) {
  if (process.env[name] !== undefined) extra[name] = process.env[name];
}
const transport = new StdioClientTransport({ command: serverPath, args: [], env: extra, stderr: 'inherit' });
const client = new Client({ name: 'kestro-default-environment', version: '1.0.0' });
await client.connect(transport);

const text = (result) => result.content[0].text;
const added = await client.callTool({ name: 'download_url', arguments: { url: mediaURL } });
assert.notEqual(added.isError, true, text(added));
const { id } = JSON.parse(text(added));

const current = await waitUntilFinished(client, id, text);
await client.close();
console.log(`downloaded: ${current.filePath}`);
