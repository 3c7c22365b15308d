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
$('connect-button').addEventListener('click', async () => {
  location.href = await call('connectUrl');
});
// Until the application has registered the host, look again every two seconds.
check().then(function again(connected) {
  if (!connected) setTimeout(() => check().then(again), 2000);
});
