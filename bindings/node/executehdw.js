'use strict';
// ExecuteHDW.dll for Node.js and Electron programs on Windows, through the FFI
// package koffi (version 3: `npm install koffi@3`).
//
//   const executehdw = require('./executehdw');
//   const hdw = executehdw.open('C:\\path\\to\\ExecuteHDW.dll');
//   const outcome = hdw.call(null);             // blocks the event loop
//   const outcome2 = await hdw.callAsync(null); // runs on a worker thread
//
// An outcome is { launched, returnedNull, answer, text }:
//   launched      true: the child started; false: the launch failed (the text
//                 is the command line that failed and its error code); null:
//                 untouched, nothing was launched (a registry message).
//   returnedNull  the call returned null: no pipe could be made, or the
//                 child's answer begins with a space. answer and text are
//                 then null.
//   answer        a Buffer with the area's first 20 bytes, cut at the first
//                 zero byte (an answer of 20 bytes has none of its own).
//   text          the area's text (at most 40 bytes, cut at the first zero
//                 byte) decoded from code page 936, as the fixed messages are.
//
// A Node.js of either bitness loads only the module of its own: x64 Node
// the 64-bit ExecuteHDW.dll, ia32 Node the 32-bit one.

const koffi = require('koffi');

const AREA_SIZE = 40;
const ANSWER_SIZE = 20;
// A value the module never writes to pStarted: it writes 0 or nonzero once it
// has tried a launch, and leaves the value alone otherwise.
const STARTED_UNTOUCHED = -1;
const CODE_PAGE_936 = new TextDecoder('gbk');

// The return type is void*, not char*: koffi would decode a char* as UTF-8
// (garbling the code page 936 messages) and read past a 20-byte answer.
// pStarted is _Inout_ so that the value set before the call comes back when
// the module leaves it alone (_Out_ would turn "untouched" into 0).
const PROTOTYPE =
  'void * __cdecl ExecuteHDW(_Inout_ int *pStarted, const char *pszCommandLine)';

function bytesUpToZero(area, limit) {
  const end = area.subarray(0, limit).indexOf(0);
  return area.subarray(0, end < 0 ? limit : end);
}

// Copies the result area at once: the next call overwrites it.
function outcomeOf(address, started) {
  const launched = started === STARTED_UNTOUCHED ? null : started !== 0;
  if (address === null) {
    return { launched, returnedNull: true, answer: null, text: null };
  }
  const area = Buffer.from(koffi.decode(address, 'uint8_t', AREA_SIZE));
  return {
    launched,
    returnedNull: false,
    answer: Buffer.from(bytesUpToZero(area, ANSWER_SIZE)),
    text: CODE_PAGE_936.decode(bytesUpToZero(area, AREA_SIZE)),
  };
}

// The command line as the module takes it: null for the default companion,
// or bytes ending in a zero byte. The module passes them to the system as
// ANSI text, so a string must be ASCII; other text goes as a Buffer of bytes
// in the system's ANSI code page.
function commandLineArgument(commandLine) {
  if (commandLine === null || commandLine === undefined) return null;
  if (Buffer.isBuffer(commandLine)) {
    return commandLine.includes(0)
      ? commandLine
      : Buffer.concat([commandLine, Buffer.alloc(1)]);
  }
  if (typeof commandLine !== 'string') {
    throw new TypeError('the command line must be null, a string or a Buffer');
  }
  if (!/^[\x01-\x7f]*$/.test(commandLine)) {
    throw new TypeError(
      'a command line string must be ASCII; pass other text as a Buffer ' +
        "in the system's ANSI code page");
  }
  return commandLine;
}

function loadModule(path) {
  try {
    return koffi.load(path);
  } catch (error) {
    const bits = process.arch === 'ia32' ? 32 : 64;
    error.message +=
      ` (a ${bits}-bit Node.js, process.arch ${process.arch}, loads only ` +
      `the ${bits}-bit build of ExecuteHDW.dll)`;
    throw error;
  }
}

// Loads the module (by default ExecuteHDW.dll from the program's folder, the
// system folders or PATH) and returns its call in two forms. Calls are made
// one at a time: asynchronous calls wait for each other in order, and a
// synchronous call while one is running is refused, because every call
// shares the module's one result area.
function open(path = 'ExecuteHDW.dll') {
  const library = loadModule(path);
  const executeHDW = library.func(PROTOTYPE);
  let queue = Promise.resolve();
  let pending = 0;

  function call(commandLine = null) {
    if (pending > 0) {
      throw new Error(
        'ExecuteHDW: an asynchronous call is still running; await it first');
    }
    const started = [STARTED_UNTOUCHED];
    const address = executeHDW(started, commandLineArgument(commandLine));
    return outcomeOf(address, started[0]);
  }

  function runAsync(argument) {
    return new Promise((resolve, reject) => {
      const started = [STARTED_UNTOUCHED];
      executeHDW.async(started, argument, (error, address) => {
        if (error) reject(error);
        else resolve(outcomeOf(address, started[0]));
      });
    });
  }

  // The call runs on one of koffi's worker threads; the event loop goes on.
  function callAsync(commandLine = null) {
    let argument;
    try {
      argument = commandLineArgument(commandLine);
    } catch (error) {
      return Promise.reject(error);
    }
    pending += 1;
    const result = queue.then(() => runAsync(argument));
    queue = result.then(
      () => { pending -= 1; },
      () => { pending -= 1; });
    return result;
  }

  return { call, callAsync, close: () => library.unload() };
}

module.exports = { open, AREA_SIZE, ANSWER_SIZE };
