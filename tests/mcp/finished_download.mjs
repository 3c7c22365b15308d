// Polls get_download through an MCP SDK client until the download ends (60 s at most), and
// checks that it finished with its file on disk. Returns the last answer.
import assert from 'node:assert/strict';
import fs from 'node:fs';

export async function waitUntilFinished(client, id, text) {
  let current;
  const deadline = Date.now() + 60000;
  do {
    const got = await client.callTool({ name: 'get_download', arguments: { id } });
    assert.notEqual(got.isError, true, text(got));
    current = JSON.parse(text(got));
    if (current.status === 'finished' || current.status === 'failed') break;
    await new Promise((resolve) => setTimeout(resolve, 200));
  } while (Date.now() < deadline);
  assert.equal(current.status, 'finished', JSON.stringify(current));
  assert.ok(fs.statSync(current.filePath).isFile(), current.filePath);
  return current;
}
