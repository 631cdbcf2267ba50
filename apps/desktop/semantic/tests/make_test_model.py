#!/usr/bin/env python3
"""Writes a tiny embedding model folder for the embedder's tests:
model_quantized.onnx, tokenizer.json and config.json.

    make_test_model.py OUT_DIR DIMENSIONS [--float]

The model looks each input id up in a table whose entry for id t and
dimension d is ((7 t + 3 d) mod 11 - 5) / 4, stored as int8 with the scale
1/4 and dequantised in the graph (or stored as floats with --float). The
attention mask and the token types are read (times zero) so that a runtime
that fed them wrongly would fail. Its first output is [n, L, D], the second
the mean over L, which the embedder must not take.
"""
import argparse
import json
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

META = "\u2581"


def vocabulary():
    pieces = [("<s>", 0.0), ("<pad>", 0.0), ("</s>", 0.0), ("<unk>", 0.0), (META, -2.0)]
    pieces += [(META + "passage", -1.0), (META + "query", -1.0), (":", -1.5)]
    for letter in "abcdefghijklmnopqrstuvwxyz":
        pieces += [(letter, -4.0), (META + letter, -3.5)]
    return pieces


def table(vocab_size, dimensions):
    q = np.array([[(7 * t + 3 * d) % 11 - 5 for d in range(dimensions)] for t in range(vocab_size)],
                 dtype=np.int8)
    return q


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out_dir")
    parser.add_argument("dimensions", type=int)
    parser.add_argument("--float", action="store_true")
    parser.add_argument("--pooled-first", action="store_true", help="the [n, D] output first (a wrong model)")
    parser.add_argument("--dense-layers", type=int, default=0,
                        help="D x D layers after the look-up, giving the runtime work like a real model's (benchmarks)")
    args = parser.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)
    vocab = vocabulary()
    q = table(len(vocab), args.dimensions)

    nodes = []
    initializers = []
    if args.float:
        initializers.append(numpy_helper.from_array(q.astype(np.float32) * np.float32(0.25), "table"))
    else:
        initializers += [numpy_helper.from_array(q, "table_q"),
                         numpy_helper.from_array(np.array(0.25, dtype=np.float32), "scale"),
                         numpy_helper.from_array(np.array(0, dtype=np.int8), "zero")]
        nodes.append(helper.make_node("DequantizeLinear", ["table_q", "scale", "zero"], ["table"]))
    initializers += [numpy_helper.from_array(np.array(0.0, dtype=np.float32), "nothing"),
                     numpy_helper.from_array(np.array([2], dtype=np.int64), "last_axis")]
    nodes += [
        helper.make_node("Gather", ["table", "input_ids"], ["looked_up"]),
        helper.make_node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
        helper.make_node("Cast", ["token_type_ids"], ["types_f"], to=TensorProto.FLOAT),
        helper.make_node("Add", ["mask_f", "types_f"], ["read"]),
        helper.make_node("Mul", ["read", "nothing"], ["zeros"]),
        helper.make_node("Unsqueeze", ["zeros", "last_axis"], ["zeros3"]),
        helper.make_node("Add", ["looked_up", "zeros3"], ["layer0"]),
    ]
    rng = np.random.default_rng(7)
    for layer in range(args.dense_layers):
        weights = (rng.standard_normal((args.dimensions, args.dimensions)) / np.sqrt(args.dimensions)).astype(np.float32)
        initializers.append(numpy_helper.from_array(weights, "weights%d" % layer))
        nodes.append(helper.make_node("MatMul", ["layer%d" % layer, "weights%d" % layer], ["layer%d" % (layer + 1)]))
    nodes += [
        helper.make_node("Identity", ["layer%d" % args.dense_layers], ["last_hidden_state"]),
        helper.make_node("ReduceMean", ["last_hidden_state"], ["pooled"], axes=[1], keepdims=0),
    ]
    int_input = lambda name: helper.make_tensor_value_info(name, TensorProto.INT64, ["n", "l"])
    outputs = [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, ["n", "l", args.dimensions]),
               helper.make_tensor_value_info("pooled", TensorProto.FLOAT, ["n", args.dimensions])]
    if args.pooled_first:
        outputs.reverse()
    graph = helper.make_graph(
        nodes, "tiny_embedder",
        [int_input("input_ids"), int_input("attention_mask"), int_input("token_type_ids")],
        outputs,
        initializer=initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(args.out_dir, "model_quantized.onnx"))

    tokenizer = {
        "added_tokens": [{"id": i, "content": p, "special": True} for i, (p, _) in enumerate(vocab[:4])],
        "normalizer": None,
        "model": {"type": "Unigram", "unk_id": 3, "vocab": [[p, s] for p, s in vocab]},
    }
    with open(os.path.join(args.out_dir, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(tokenizer, f, ensure_ascii=False)
    with open(os.path.join(args.out_dir, "config.json"), "w", encoding="utf-8") as f:
        json.dump({"hidden_size": args.dimensions, "model_type": "tiny"}, f)


if __name__ == "__main__":
    main()
