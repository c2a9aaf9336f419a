"""Side-by-side comparison of quillomar with the libraries users would pick instead.

The driver, bench/compare_peers.py, holds the workload and the measurement
of one library; this package holds one adapter per library, the report
writer, the same-process turns and the search-server peer.
"""
