#!/usr/bin/env python3
"""Checks perf_buckets.py against a hand-written `perf script` text whose
shares are known: python3 bench/tree_census/perf_buckets_test.py"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import perf_buckets  # noqa: E402

# Five samples of two threads: a page fault under the parser, a free under
# a tree's destruction, plain work, a sample of the floor (outside the
# window and excluded) and one after the measured stretch.
TEXT = """qavro_bench 100 10.000: 5000000 cpu-clock:ppp:
\tffffffff81 clear_page_erms+0x1 ([kernel.kallsyms])
\tffffffff82 asm_exc_page_fault+0x2 ([kernel.kallsyms])
\t1234 vardle::json_reader::(anonymous namespace)::Parser::object+0x10 (/bin/qavro_bench)
\t1235 (anonymous namespace)::BM_Open+0x1 (/bin/qavro_bench)

qavro_bench 101 10.100: 5000000 cpu-clock:ppp:
\t20 [unknown] (/usr/lib/x86_64-linux-gnu/libmimalloc.so.2.0)
\t21 vardle::Json::destroy+0x5 (/bin/qavro_bench)
\t22 start_thread+0x1 (/usr/lib/libc.so.6)

qavro_bench 100 10.200: 5000000 cpu-clock:ppp:
\t30 vardle::contract_schema::Node::matches+0x3 (/bin/qavro_bench)
\t31 (anonymous namespace)::BM_Open+0x1 (/bin/qavro_bench)

qavro_bench 100 9.000: 5000000 cpu-clock:ppp:
\t40 vardle::bench_floor::readAndHash+0x3 (/bin/qavro_bench)

qavro_bench 101 11.000: 5000000 cpu-clock:ppp:
\t50 __memcpy_avx512_unaligned_erms (inlined)
\t51 start_thread+0x1 (/usr/lib/libc.so.6)
"""


class PerfBucketsTest(unittest.TestCase):
    def test_every_sample_is_read_with_its_time_and_frames(self):
        read = list(perf_buckets.samples(TEXT.splitlines()))
        self.assertEqual([t for t, _ in read], [10.0, 10.1, 10.2, 9.0, 11.0])
        self.assertEqual(read[0][1][0], "clear_page_erms+0x1 ([kernel.kallsyms])")
        self.assertEqual(len(read[0][1]), 4)

    def test_shares_inside_the_window_of_a_frame(self):
        total, own, chains, crossed, contexts = perf_buckets.tally(TEXT.splitlines(), during="BM_Open")
        self.assertEqual(total, 3)  # 10.0 to 10.2, the other thread's sample included
        self.assertEqual(own["kernel: clearing pages"], 1)
        self.assertEqual(own["allocator"], 1)
        self.assertEqual(own["rest"], 1)
        self.assertEqual(chains["parsing (strict reader)"], 1)
        self.assertEqual(chains["freeing value trees"], 1)
        self.assertEqual(chains["page faults (kernel, any)"], 1)
        self.assertEqual(crossed[("parsing (strict reader)", "kernel: clearing pages")], 1)
        self.assertEqual(crossed[("freeing value trees", "allocator")], 1)
        self.assertEqual(contexts[("kernel: clearing pages", "parsing")], 1)
        self.assertEqual(contexts[("allocator", "freeing value trees")], 1)

    def test_scope_and_exclusion(self):
        total, own, _, _, _ = perf_buckets.tally(TEXT.splitlines(), exclude="readAndHash")
        self.assertEqual(total, 4)
        self.assertEqual(own["memcpy/memmove/memset"], 1)
        total, _, _, _, _ = perf_buckets.tally(TEXT.splitlines(), scope="BM_Open")
        self.assertEqual(total, 2)


if __name__ == "__main__":
    unittest.main()
