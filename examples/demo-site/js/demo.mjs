import { host, inRuntime } from './host.mjs';

const $ = (selector) => document.querySelector(selector);

// Writes one call and its answer to the console line under the cards.
// A call without a result (window.open) shows only its text.
function show(text, ...result) {
  const log = $('#log');
  if (!log) {
    return;
  }
  const answer = result[0] === undefined ? 'undefined' : JSON.stringify(result[0]);
  if (result.length === 0) {
    log.textContent = text;
  } else {
    log.textContent = inRuntime ? `${text} → ${answer}` : `${text}: only inside Velmora`;
  }
  log.classList.remove('flash');
  void log.offsetWidth; // restart the highlight
  log.classList.add('flash');
}

function markMenu() {
  const page = document.body.dataset.page;
  for (const link of document.querySelectorAll('.menu a')) {
    link.classList.toggle('active', link.dataset.page === page);
  }
  const origin = $('#origin');
  if (origin) {
    origin.textContent = inRuntime ? 'served from the package' : 'opened outside Velmora';
    origin.classList.toggle('outside', !inRuntime);
  }
  const here = $('#here');
  if (here) {
    here.textContent = location.href;
  }
}

function showFacts() {
  const facts = {
    '#fact-runtime': host.isRuntime(),
    '#fact-count': host.paramCount(),
    '#fact-first': host.paramStr(1),
  };
  for (const [selector, value] of Object.entries(facts)) {
    const cell = $(selector);
    if (cell) {
      cell.textContent = value === undefined ? '—' : JSON.stringify(value);
    }
  }
}

// The bars dance while a sound plays: for the length of the chime, or until
// Stop after a loop.
let barsTimer = 0;
function bars(playing, seconds) {
  const element = $('#bars');
  clearTimeout(barsTimer);
  element?.classList.toggle('on', playing && inRuntime);
  if (playing && seconds) {
    barsTimer = setTimeout(() => bars(false), seconds * 1000);
  }
}

const SOUND = 'sounds/chime.wav';

const actions = {
  find: () => show('webFind()', host.find()),
  preview: () => show('webPreview()', host.preview()),
  args: () => {
    const count = Number(host.paramCount() ?? 0);
    const args = [];
    for (let i = 0; i <= count; i++) {
      args.push(host.paramStr(i));
    }
    show(`appParamStr(0…${count})`, args);
  },
  play: () => {
    show(`appPlayWav('${SOUND}')`, host.playWav(SOUND));
    bars(true, 0.9);
  },
  loop: () => {
    show(`appPlayWav('${SOUND}', true)`, host.playWav(SOUND, true));
    bars(true);
  },
  stop: () => {
    show('appStopWav()', host.stopWav());
    bars(false);
  },
  open: () => show("appOpenFile('docs/guide.txt')", host.openFile('docs/guide.txt')),
  popup: () => {
    window.open('popup.html', '_blank', 'left=100,top=100,width=480,height=320,resizable=no');
    show("window.open('popup.html', '_blank', 'left=100,top=100,width=480,height=320,resizable=no')");
  },
  close: () => window.close(),
};

for (const button of document.querySelectorAll('button[data-action]')) {
  button.addEventListener('click', () => actions[button.dataset.action]());
}

$('#hello-form')?.addEventListener('submit', (event) => {
  event.preventDefault();
  const name = $('#hello-name').value;
  show(`SayHello(${JSON.stringify(name)})`, host.sayHello(name));
});

markMenu();
showFacts();
if ($('#hello-form')) {
  show(`SayHello(${JSON.stringify($('#hello-name').value)})`, host.sayHello($('#hello-name').value));
}
