'use strict';
// A Node.js host of bindings/node/executehdw.js, run under Wine by
// tests/hosts/node-host-test.sh with a Windows build of Node.js:
//
//   node node_host_test.js <ExecuteHDW.dll> <case>...
//
// Each case calls the module in both forms (call and callAsync) and compares
// the outcome with what the case expects; "async-order" also checks that the
// event loop runs during an asynchronous call and that calls are made one at
// a time, in order. Prints a line per call and exits with the number of
// failures.

const path = require('node:path');
const executehdw = require(path.join(__dirname, '../../bindings/node/executehdw.js'));

const COMPANION = 'C:\\Program Files\\tavrel\\KVT\\KVT.exe';
const DEFAULT_COMMAND_LINE = `${COMPANION} d`;
// A missing program: the launch fails with ERROR_FILE_NOT_FOUND.
const MISSING_PROGRAM = 'Z:\\no\\such.exe';
const ANSWER = 'KVT:ready';
const REGISTRY_KEY_MESSAGE = '读取注册表错误!';
// The companion told to wait before it answers, and the timer that must go
// on ticking meanwhile.
const DELAYED_COMMAND_LINE = `"${COMPANION}" d 1500`;
const TICK_MS = 50;
const MIN_TICKS = 10;

const CASES = {
  // The sample companion's answer.
  answer: {
    commandLine: null,
    expected: { launched: true, returnedNull: false, answer: ANSWER, text: ANSWER },
  },
  // The registry key is missing (the test script removes it): nothing is
  // launched and pStarted stays as it was set.
  'registry-missing': {
    commandLine: null,
    expected: {
      launched: null,
      returnedNull: false,
      answer: Buffer.from('b6c1c8a1d7a2b2e1b1edb4edcef321', 'hex').toString('latin1'),
      text: REGISTRY_KEY_MESSAGE,
    },
  },
  // The launch fails: pStarted 0, the default command line and the error code.
  'launch-failure': {
    commandLine: MISSING_PROGRAM,
    expected: {
      launched: false,
      returnedNull: false,
      answer: DEFAULT_COMMAND_LINE.slice(0, executehdw.ANSWER_SIZE),
      text: `${DEFAULT_COMMAND_LINE}-2`,
    },
  },
};

let failures = 0;

function shown(outcome) {
  const answer = outcome.answer === null ? 'null' : outcome.answer.toString('hex');
  return `launched=${outcome.launched} returnedNull=${outcome.returnedNull} ` +
    `answer=${answer} text=${JSON.stringify(outcome.text)}`;
}

function check(label, outcome, expected) {
  const got = {
    launched: outcome.launched,
    returnedNull: outcome.returnedNull,
    answer: outcome.answer === null ? null : outcome.answer.toString('latin1'),
    text: outcome.text,
  };
  const wrong = Object.keys(expected).filter((key) => got[key] !== expected[key]);
  if (wrong.length === 0) {
    console.log(`ok   ${label}: ${shown(outcome)}`);
    return;
  }
  failures += 1;
  console.log(`FAIL ${label}: ${shown(outcome)}`);
  for (const key of wrong) {
    console.log(`       ${key}: expected ${JSON.stringify(expected[key])}, ` +
      `got ${JSON.stringify(got[key])}`);
  }
}

function fail(label, message) {
  failures += 1;
  console.log(`FAIL ${label}: ${message}`);
}

async function runCase(hdw, name) {
  const { commandLine, expected } = CASES[name];
  check(`${name} (call)`, hdw.call(commandLine), expected);
  check(`${name} (callAsync)`, await hdw.callAsync(commandLine), expected);
}

// Two asynchronous calls at once, the first one slow: the event loop keeps
// running while they wait, a synchronous call meanwhile is refused, and they
// are made one after the other in the order given.
async function runAsyncOrder(hdw) {
  const label = 'async-order';
  let ticks = 0;
  const timer = setInterval(() => { ticks += 1; }, TICK_MS);
  const finished = [];
  const slow = hdw.callAsync(DELAYED_COMMAND_LINE).then((outcome) => {
    finished.push('slow');
    return { outcome, ticks };
  });
  const quick = hdw.callAsync(MISSING_PROGRAM).then((outcome) => {
    finished.push('quick');
    return outcome;
  });
  try {
    hdw.call(null);
    fail(label, 'a synchronous call during an asynchronous one was not refused');
  } catch (error) {
    console.log(`ok   ${label}: a synchronous call meanwhile is refused (${error.message})`);
  }
  const [slowResult, quickOutcome] = await Promise.all([slow, quick]);
  clearInterval(timer);

  check(`${label} (slow answer)`, slowResult.outcome, CASES.answer.expected);
  check(`${label} (queued launch failure)`, quickOutcome,
    CASES['launch-failure'].expected);
  if (finished.join(',') !== 'slow,quick') {
    fail(label, `expected the calls to finish as slow,quick, got ${finished.join(',')}`);
  }
  if (slowResult.ticks < MIN_TICKS) {
    fail(label, `expected at least ${MIN_TICKS} ticks of a ${TICK_MS} ms timer ` +
      `during the 1.5 s call, got ${slowResult.ticks}`);
  } else {
    console.log(`ok   ${label}: a ${TICK_MS} ms timer ticked ${slowResult.ticks} ` +
      'times during the 1.5 s call');
  }
}

async function main() {
  const [dll, ...names] = process.argv.slice(2);
  console.log(`node ${process.version} ${process.arch}, module ${dll}`);
  const hdw = executehdw.open(dll);
  for (const name of names) {
    if (name === 'async-order') await runAsyncOrder(hdw);
    else if (CASES[name]) await runCase(hdw, name);
    else fail(name, 'no such case');
  }
  hdw.close();
  console.log(`node host: ${failures} failed`);
  process.exitCode = failures === 0 ? 0 : 1;
}

main().catch((error) => {
  console.log(`FAIL ${error.stack}`);
  process.exitCode = 1;
});
