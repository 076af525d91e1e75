import { balancedDirections } from "./directionMarks";

/**
 * A text from the service (or a remembered account) among the page's own words: set apart in a
 * direction of its own, with the marks in it kept inside it.
 */
export function ServiceText({ text }: { text: string }) {
  return <bdi>{balancedDirections(text)}</bdi>;
}
