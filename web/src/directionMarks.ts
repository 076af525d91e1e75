// A text the service hands over may hold direction marks. Set apart in its own isolate it still
// ends that isolate early with a stray U+2069, or leaves one of its own open past its end, and
// so reorders whatever follows. Balanced, every mark it opens it also closes, inside itself.

const openers: Record<string, "embedding" | "isolate"> = {
  "\u202A": "embedding", // LEFT-TO-RIGHT EMBEDDING
  "\u202B": "embedding", // RIGHT-TO-LEFT EMBEDDING
  "\u202D": "embedding", // LEFT-TO-RIGHT OVERRIDE
  "\u202E": "embedding", // RIGHT-TO-LEFT OVERRIDE
  "\u2066": "isolate", // LEFT-TO-RIGHT ISOLATE
  "\u2067": "isolate", // RIGHT-TO-LEFT ISOLATE
  "\u2068": "isolate", // FIRST STRONG ISOLATE
};
const POP_EMBEDDING = "\u202C";
const POP_ISOLATE = "\u2069";
const closer = { embedding: POP_EMBEDDING, isolate: POP_ISOLATE };
// Far below the 125 levels a renderer keeps; deeper openers, and their closers, are left out.
const MAX_DEPTH = 32;
const marks = /[\u202A-\u202E\u2066-\u2069]/;
// Every mark there is, those that open nothing too: a text of these alone shows nothing.
const onlyMarks = /^[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]*$/;

/** A text that shows nothing once drawn: empty, or direction marks alone. */
export function showsNothing(text: string): boolean {
  return onlyMarks.test(text);
}

/**
 * The text with its direction marks balanced: closers without an opener left out, openers still
 * open at its end closed there. Marks that do not open anything (U+200E, U+200F, U+061C) act only
 * inside the isolate the text is shown in, so they stay, as does every other character.
 */
export function balancedDirections(text: string): string {
  if (!marks.test(text)) return text;
  const open: { kind: "embedding" | "isolate"; kept: boolean }[] = [];
  let kept = 0;
  // Counted, so that an end of an isolate need not search the whole stack for one.
  let isolates = 0;
  let out = "";
  for (const ch of text) {
    const kind = openers[ch];
    if (kind) {
      const keep = kept < MAX_DEPTH;
      open.push({ kind, kept: keep });
      if (kind === "isolate") ++isolates;
      if (keep) {
        ++kept;
        out += ch;
      }
    } else if (ch === POP_EMBEDDING) {
      // Inside an isolate only an embedding opened in that isolate can be closed.
      if (open.at(-1)?.kind !== "embedding") continue;
      if (open.pop()!.kept) {
        --kept;
        out += ch;
      }
    } else if (ch === POP_ISOLATE) {
      if (isolates === 0) continue;
      --isolates;
      // Closing an isolate closes the embeddings opened inside it too.
      for (;;) {
        const entry = open.pop()!;
        if (entry.kept) {
          --kept;
          out += closer[entry.kind];
        }
        if (entry.kind === "isolate") break;
      }
    } else out += ch;
  }
  while (open.length > 0) {
    const entry = open.pop()!;
    if (entry.kept) out += closer[entry.kind];
  }
  return out;
}
