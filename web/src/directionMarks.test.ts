import { describe, expect, it } from "vitest";
import { balancedDirections, showsNothing } from "./directionMarks";

const [LRE, RLE, PDF, LRO, RLO] = ["\u202A", "\u202B", "\u202C", "\u202D", "\u202E"];
const [LRI, RLI, FSI, PDI] = ["\u2066", "\u2067", "\u2068", "\u2069"];

describe("a service text's direction marks, balanced", () => {
  it.each([
    ["plain text stays as it is", "x.example.com", "x.example.com"],
    ["marks that open nothing stay", "a\u200E\u200F\u061Cb", "a\u200E\u200F\u061Cb"],
    ["balanced marks stay", `${RLO}evil${PDF} ${RLI}x${PDI}`, `${RLO}evil${PDF} ${RLI}x${PDI}`],
    ["an end of an isolate that closes nothing goes", `${PDI}${RLO}evil`, `${RLO}evil${PDF}`],
    ["an end of an embedding that closes nothing goes", `a${PDF}b`, "ab"],
    ["a lone end of an isolate goes", `a${PDI}b`, "ab"],
    ["an isolate left open is closed at the end", `${LRI}\u05D0`, `${LRI}\u05D0${PDI}`],
    ["openers left open are closed innermost first", `${RLE}a${FSI}b${LRO}c`, `${RLE}a${FSI}b${LRO}c${PDF}${PDI}${PDF}`],
    ["an isolate's end closes the embeddings inside it", `${RLI}a${RLO}b${PDI}c`, `${RLI}a${RLO}b${PDF}${PDI}c`],
    ["an embedding's end inside an isolate cannot close one outside it", `${LRE}a${RLI}b${PDF}c`, `${LRE}a${RLI}bc${PDI}${PDF}`],
  ])("%s", (_, text, balanced) => {
    expect(balancedDirections(text)).toBe(balanced);
  });

  it("keeps nesting shallow: openers beyond 32 levels go with their closers", () => {
    const deep = RLE.repeat(40) + "x" + PDF.repeat(40) + "y";
    expect(balancedDirections(deep)).toBe(RLE.repeat(32) + "x" + PDF.repeat(32) + "y");
  });

  // A text the service sends may be as long as it likes; before, an end of an isolate searched
  // every opener still open, and this took seconds.
  it("takes time in proportion to the text, however its marks nest", () => {
    const n = 80000;
    const texts = [
      LRE.repeat(n) + PDI.repeat(n),
      RLI.repeat(n) + PDI.repeat(n),
      (RLI + LRE.repeat(9)).repeat(n / 10) + PDI.repeat(n),
      LRI.repeat(n) + PDF.repeat(n),
    ];
    const start = performance.now();
    const balanced = texts.map(balancedDirections);
    // Milliseconds here; the search took 48 s. Room for a loaded machine between the two.
    expect(performance.now() - start).toBeLessThan(10000);
    expect(balanced[0]).toBe(LRE.repeat(32) + PDF.repeat(32));
    expect(balanced[1]).toBe(RLI.repeat(32) + PDI.repeat(32));
  });
});

describe("a text that shows nothing", () => {
  it.each([
    ["", true],
    [`${PDI}${PDF}`, true],
    [`${RLO}\u200E\u200F\u061C${LRI}`, true],
    [" ", false],
    [`${RLO}x`, false],
  ])("%j: %s", (text, nothing) => {
    expect(showsNothing(text)).toBe(nothing);
  });
});
