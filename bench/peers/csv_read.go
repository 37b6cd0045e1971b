// The CSV peer: reads the whole file with encoding/csv and keeps every record,
// as the importer does; prints the seconds the read took. A file that does not
// parse ends it with the error and exit code 1, after the whole read.
//   csv_read FILE
package main

import (
	"encoding/csv"
	"fmt"
	"os"
	"time"
)

func main() {
	start := time.Now()
	f, err := os.Open(os.Args[1])
	if err != nil {
		panic(err)
	}
	r := csv.NewReader(f)
	r.Comma = ';'
	records, err := r.ReadAll()
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	f.Close()
	elapsed := time.Since(start).Seconds()
	fmt.Printf("%.6f %d\n", elapsed, len(records))
}
