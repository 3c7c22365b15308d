// Shared by the extension's pages: texts from _locales and calls into the service worker.

export const text = (name, ...substitutions) => chrome.i18n.getMessage(name, substitutions) || name;

// Fills every element that names a text in data-text.
export function applyTexts(root = document) {
  document.documentElement.lang = chrome.i18n.getUILanguage();
  for (const element of root.querySelectorAll('[data-text]')) element.textContent = text(element.dataset.text);
}

// One operation of the worker's self.kestro.
export async function call(operation, ...args) {
  const answer = await chrome.runtime.sendMessage({ kestro: operation, args });
  if (!answer || 'error' in answer) throw new Error(answer?.error ?? 'no answer');
  return answer.value;
}
