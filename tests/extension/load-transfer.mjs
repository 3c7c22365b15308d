// Loads the extension's transfer module whatever node thinks of ".js" files outside a package
// (older node reads them as CommonJS): the module has no imports, so its text is enough.
import { readFileSync } from 'node:fs';

const source = readFileSync(new URL('../../resources/BrowserExtension/transfer.js', import.meta.url), 'utf8');
export default await import(`data:text/javascript;base64,${Buffer.from(source).toString('base64')}`);
