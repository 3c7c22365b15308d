import { applyTexts, call, text } from './page.js';

const $ = (id) => document.getElementById(id);

async function check() {
  const answer = await call('ping').catch(() => ({ connected: false, text: text('statusNotConnected') }));
  $('status').className = `status ${answer.connected ? 'connected' : 'disconnected'}`;
  $('status-text').textContent = answer.connected ? `${answer.text} — ${text('welcomeConnected')}` : answer.text;
  return answer.connected;
}

applyTexts();
document.title = text('welcomeTitle');
// The page itself opens the application's address: the browser then asks once whether this
// extension may open Brisvane Download (and can remember the answer), and no empty tab is left.
async function connect() {
  location.href = await call('connectUrl');
}
$('connect-button').addEventListener('click', connect);
if (new URLSearchParams(location.search).has('connect')) connect();
// Until the application has registered the host, look again every two seconds.
check().then(function again(connected) {
  if (!connected) setTimeout(() => check().then(again), 2000);
});
