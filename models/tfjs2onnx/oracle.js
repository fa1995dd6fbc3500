// Runs a TFJS graph model with the pure-JavaScript CPU backend on raw inputs.
//
//   node oracle.js MODEL_JSON OUT_DIR INPUT_NAME=FILE:D0xD1x... [...]
//
// Each input file holds little-endian float32 values in the given (NHWC)
// shape. Every output of the model's signature (or its graph outputs) is
// written to OUT_DIR/<index>.f32 with OUT_DIR/outputs.json listing the
// names and shapes in that order. NODE_PATH must reach @tensorflow/tfjs.
'use strict';
const fs = require('fs');
const path = require('path');
const tf = require('@tensorflow/tfjs');

function loader(modelJson) {
  const dir = path.dirname(modelJson);
  return {
    load: async () => {
      const m = JSON.parse(fs.readFileSync(modelJson, 'utf8'));
      const entries = [];
      const buffers = [];
      for (const group of m.weightsManifest) {
        for (const w of group.weights) entries.push(w);
        for (const p of group.paths) buffers.push(fs.readFileSync(path.join(dir, p)));
      }
      const all = Buffer.concat(buffers);
      return {
        modelTopology: m.modelTopology,
        format: m.format,
        generatedBy: m.generatedBy,
        convertedBy: m.convertedBy,
        signature: m.signature,
        userDefinedMetadata: m.userDefinedMetadata,
        weightSpecs: entries,
        weightData: all.buffer.slice(all.byteOffset, all.byteOffset + all.byteLength),
      };
    },
  };
}

async function main() {
  const [modelJson, outDir, ...inputArgs] = process.argv.slice(2);
  if (!modelJson || !outDir || inputArgs.length === 0) {
    console.error('usage: node oracle.js MODEL_JSON OUT_DIR NAME=FILE:SHAPE ...');
    process.exit(2);
  }
  await tf.setBackend('cpu');
  const model = await tf.loadGraphModel(loader(modelJson));
  const feeds = {};
  for (const arg of inputArgs) {
    const m = /^([^=]+)=(.+):([0-9x]+)$/.exec(arg);
    if (!m) throw new Error(`bad input argument ${arg}`);
    const shape = m[3].split('x').map(Number);
    const raw = fs.readFileSync(m[2]);
    const data = new Float32Array(raw.buffer.slice(raw.byteOffset, raw.byteOffset + raw.byteLength));
    feeds[m[1]] = tf.tensor(data, shape, 'float32');
  }
  const names = model.outputs.map((o) => o.name);
  let outs = model.execute(feeds, names);
  if (!Array.isArray(outs)) outs = [outs];
  const list = [];
  fs.mkdirSync(outDir, { recursive: true });
  outs.forEach((t, i) => {
    const v = t.dataSync();
    fs.writeFileSync(path.join(outDir, `${i}.f32`), Buffer.from(v.buffer, v.byteOffset, v.byteLength));
    list.push({ name: names[i], shape: t.shape });
  });
  fs.writeFileSync(path.join(outDir, 'outputs.json'), JSON.stringify(list));
  console.log(`oracle: ${tf.version.tfjs} ${tf.getBackend()} ${list.map((o) => `${o.name}[${o.shape}]`).join(' ')}`);
}

main().catch((e) => { console.error(`oracle: ${e.message}`); process.exit(1); });
