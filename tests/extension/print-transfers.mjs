// Prints, one a line, "<case name>\t<transfer JSON>" for every adversarial case, for the test
// that decodes them with the host's own code.
import transfer from './load-transfer.mjs';
import { cases } from './adversarial.mjs';

for (const { name, input } of cases) {
  const built = transfer.buildTransfer(input);
  process.stdout.write(`${name}\t${built.ok ? JSON.stringify(built.transfer) : ''}\n`);
}
