// The ONNX Runtime peer of bench_xnnpack: a co-process that runs a model
// once per request and answers with the time of that run.
//
//   node ort_peer.js ORT_DIR     (ORT_DIR holds node_modules/onnxruntime-node,
//                                 installed with npm install --ignore-scripts)
//
// Requests on stdin, one a line: "FILE"; answer on stdout: the run's
// milliseconds, or "error MESSAGE". Sessions are made once per file, one
// thread each, inputs random in [-1, 1] with the shapes the model declares
// (symbolic extents 1).
'use strict';
const path = require('path');
const readline = require('readline');
const ort = require(path.join(process.argv[2], 'node_modules', 'onnxruntime-node'));

const sessions = new Map();

function randomInput(shape) {
  const n = shape.reduce((a, b) => a * b, 1);
  const data = new Float32Array(n);
  let s = 5;
  for (let k = 0; k < n; ++k) {
    s = (s * 1103515245 + 12345) % 2147483648;
    data[k] = (s / 2147483648) * 2 - 1;
  }
  return new ort.Tensor('float32', data, shape);
}

async function sessionFor(file) {
  if (!sessions.has(file)) {
    const session = await ort.InferenceSession.create(file, {
      intraOpNumThreads: 1, interOpNumThreads: 1, executionMode: 'sequential', graphOptimizationLevel: 'all',
      logSeverityLevel: 3});
    const feeds = {};
    for (const meta of session.inputMetadata) {
      const shape = (meta.shape || [1]).map((d) => (typeof d === 'number' && d > 0 ? d : 1));
      feeds[meta.name] = randomInput(shape);
    }
    sessions.set(file, {session, feeds});
  }
  return sessions.get(file);
}

const rl = readline.createInterface({input: process.stdin});
const queue = [];
let busy = false;
async function drain() {
  if (busy) return;
  busy = true;
  while (queue.length > 0) {
    const file = queue.shift();
    try {
      const {session, feeds} = await sessionFor(file);
      const t0 = process.hrtime.bigint();
      await session.run(feeds);
      const ms = Number(process.hrtime.bigint() - t0) / 1e6;
      process.stdout.write(ms + '\n');
    } catch (e) {
      process.stdout.write('error ' + String(e.message || e).split('\n')[0] + '\n');
    }
  }
  busy = false;
}
rl.on('line', (line) => { queue.push(line.trim()); drain(); });
