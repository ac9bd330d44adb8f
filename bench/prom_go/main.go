// Command prom_go times the Prometheus Go text parser on exposition files, for prom_parse_bench
// to print beside its own figures. One line per file:
//
//	<file> bytes=<n> families=<n> iterations=<n> ns_per_op=<n> mb_per_s=<x>
package main

import (
	"bytes"
	"flag"
	"fmt"
	"os"
	"time"

	"github.com/prometheus/common/expfmt"
)

func main() {
	minTime := flag.Duration("min_time", time.Second, "run each file at least this long")
	flag.Parse()
	if flag.NArg() == 0 {
		fmt.Fprintln(os.Stderr, "usage: prom_go [-min_time d] file...")
		os.Exit(2)
	}
	for _, name := range flag.Args() {
		data, err := os.ReadFile(name)
		if err != nil {
			fmt.Fprintln(os.Stderr, err)
			os.Exit(1)
		}
		if err := timeFile(name, data, *minTime); err != nil {
			fmt.Fprintf(os.Stderr, "%s: %v\n", name, err)
			os.Exit(1)
		}
	}
}

func timeFile(name string, data []byte, minTime time.Duration) error {
	var parser expfmt.TextParser
	families, err := parser.TextToMetricFamilies(bytes.NewReader(data))
	if err != nil {
		return err
	}
	iterations := 0
	start := time.Now()
	for time.Since(start) < minTime || iterations < 3 {
		if _, err := parser.TextToMetricFamilies(bytes.NewReader(data)); err != nil {
			return err
		}
		iterations++
	}
	elapsed := time.Since(start)
	perOp := elapsed / time.Duration(iterations)
	mbPerS := float64(len(data)) * float64(iterations) / elapsed.Seconds() / 1e6
	fmt.Printf("%s bytes=%d families=%d iterations=%d ns_per_op=%d mb_per_s=%.2f\n",
		name, len(data), len(families), iterations, perOp.Nanoseconds(), mbPerS)
	return nil
}
