// Runs a model through ONNX Runtime's own Node binding, the outside check of
// the embedder's calls into the same runtime:
//   node run_with_node.js RUNTIME_PACKAGE MODEL INPUTS_JSON OUTPUT_JSON
// INPUTS_JSON holds {rows, columns, input_ids, attention_mask, token_type_ids};
// OUTPUT_JSON receives the first output as {dims, data}.
const fs = require('fs');
const [runtimePackage, model, inputsFile, outputFile] = process.argv.slice(2);
const ort = require(runtimePackage);
(async () => {
  const inputs = JSON.parse(fs.readFileSync(inputsFile, 'utf8'));
  const shape = [inputs.rows, inputs.columns];
  const tensor = (values) => new ort.Tensor('int64', BigInt64Array.from(values.map(BigInt)), shape);
  const session = await ort.InferenceSession.create(model, {intraOpNumThreads: 2});
  const result = await session.run({
    input_ids: tensor(inputs.input_ids),
    attention_mask: tensor(inputs.attention_mask),
    token_type_ids: tensor(inputs.token_type_ids),
  });
  const first = result[session.outputNames[0]];
  fs.writeFileSync(outputFile, JSON.stringify({dims: first.dims.map(Number), data: Array.from(first.data)}));
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
