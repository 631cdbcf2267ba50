#!/usr/bin/env python3
"""Trains a small SentencePiece unigram model on project text, exports it as
the model folder's tokenizer.json and writes SentencePiece's own ids for a
list of texts, the oracle of the tokenizer tests.

    spm_tokenizer_oracle.py [--vocab-size N] OUT_DIR TEXTS_FILE TRAINING_FILE...

TEXTS_FILE holds one text a line. OUT_DIR receives tokenizer.json,
expected.json ([{"text": ..., "ids": [...]}], ids without begin and end) and
SentencePiece's own model, oracle.model.
"""
import argparse
import base64
import json
import os

import sentencepiece as spm
from sentencepiece import sentencepiece_model_pb2 as model_pb2


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vocab-size", type=int, default=800)
    parser.add_argument("out_dir")
    parser.add_argument("texts_file")
    parser.add_argument("training", nargs="+")
    args = parser.parse_args()
    out_dir, texts_file, training = args.out_dir, args.texts_file, args.training
    os.makedirs(out_dir, exist_ok=True)
    prefix = os.path.join(out_dir, "oracle")
    # The special ids in the layout of the embedding model's vocabulary.
    spm.SentencePieceTrainer.train(
        input=",".join(training), model_prefix=prefix, model_type="unigram",
        vocab_size=args.vocab_size, character_coverage=0.995, normalization_rule_name="nmt_nfkc",
        bos_id=0, pad_id=1, eos_id=2, unk_id=3, num_threads=1, minloglevel=2)
    proto = model_pb2.ModelProto()
    with open(prefix + ".model", "rb") as f:
        proto.ParseFromString(f.read())
    tokenizer = {
        "added_tokens": [
            {"id": 0, "content": "<s>", "special": True},
            {"id": 1, "content": "<pad>", "special": True},
            {"id": 2, "content": "</s>", "special": True},
            {"id": 3, "content": "<unk>", "special": True},
        ],
        "normalizer": {"type": "Sequence", "normalizers": [
            {"type": "Precompiled", "precompiled_charsmap":
                base64.b64encode(proto.normalizer_spec.precompiled_charsmap).decode("ascii")},
            {"type": "Replace", "pattern": {"Regex": " {2,}"}, "content": " "},
        ]},
        "model": {"type": "Unigram", "unk_id": 3,
                  "vocab": [[p.piece, p.score] for p in proto.pieces]},
    }
    with open(os.path.join(out_dir, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(tokenizer, f, ensure_ascii=False)
    processor = spm.SentencePieceProcessor(model_file=prefix + ".model")
    with open(texts_file, encoding="utf-8") as f:
        texts = [line.rstrip("\n") for line in f if line.strip()]
    expected = [{"text": t, "ids": processor.encode(t)} for t in texts]
    with open(os.path.join(out_dir, "expected.json"), "w", encoding="utf-8") as f:
        json.dump(expected, f, ensure_ascii=False)


if __name__ == "__main__":
    main()
