// Pair statistics for the benchmarks that measure two sides. Each pair runs both sides back to
// back, the order flipped from one pair to the next, so that the shared machine's drift in speed
// falls on both alike; the figure is the median of the pairs' ratios (side A over side B), with
// its range, the number of pairs and the load the machine was under.
//
// As a module: `const pairs = new Pairs()`, `pairs.add(label, a, b)`, `pairs.order(i, a, b)`,
// `pairs.report()` (the lines to print last).
// From a shell script: `node bench/pairs.mjs < LOG` reads the log's lines "pair<TAB>LABEL<TAB>A<TAB>B"
// (others are skipped) and prints the same report. BENCH_LOAD_START (`cut -d' ' -f1 /proc/loadavg`
// when the run began) adds the load at the start.
import { readFileSync } from "node:fs";
import { cpus } from "node:os";
import { pathToFileURL } from "node:url";

export const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  const mid = s.length >> 1;
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
};

const loadAverage = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).map(Number);

// Three significant digits, without a long tail of zeros.
const figure = (value) => String(Number(value.toPrecision(3)));

export class Pairs {
  constructor(loadAtStart = process.env.BENCH_LOAD_START ?? loadAverage()[0]) {
    this.loadAtStart = loadAtStart;
    this.series = new Map();
  }

  // Pair i's two sides in the order to run them: A first in even pairs, B first in odd ones.
  order(i, a, b) {
    return i % 2 ? [b, a] : [a, b];
  }

  // A pair with a side that measured nothing has no ratio: it is counted apart and named.
  add(label, a, b) {
    if (!this.series.has(label)) this.series.set(label, { pairs: [], left: 0 });
    const series = this.series.get(label);
    if (a > 0 && b > 0) series.pairs.push([a, b]);
    else series.left++;
  }

  report() {
    const lines = [];
    for (const [label, { pairs, left }] of this.series) {
      const ratios = pairs.map(([a, b]) => a / b);
      const leftOut = left ? `; ${left} pairs left out, a side measured 0 or less` : "";
      if (!pairs.length) {
        lines.push(`${label}: no ratio${leftOut}`);
        continue;
      }
      lines.push(
        `${label}: ratio ${figure(median(ratios))} (median of ${pairs.length} pairs, ` +
          `range ${figure(Math.min(...ratios))}–${figure(Math.max(...ratios))}); ` +
          `sides' medians ${figure(median(pairs.map((p) => p[0])))} / ${figure(median(pairs.map((p) => p[1])))}${leftOut}`,
      );
    }
    const [one, five, fifteen] = loadAverage();
    lines.push(
      `load average: ${Number(this.loadAtStart).toFixed(2)} at the start, ` +
        `${one.toFixed(2)} / ${five.toFixed(2)} / ${fifteen.toFixed(2)} (1, 5, 15 min) at the end; ` +
        `${cpus().length} cores`,
    );
    return lines;
  }
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const pairs = new Pairs();
  for (const line of readFileSync(0, "utf8").split("\n")) {
    const [tag, label, a, b] = line.split("\t");
    if (tag === "pair") pairs.add(label, Number(a), Number(b));
  }
  if (!pairs.series.size) {
    console.error("no pairs measured");
    process.exit(1);
  }
  console.log(pairs.report().join("\n"));
}
