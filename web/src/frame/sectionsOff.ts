// A diagnostic switch: with "1" under this browser-storage key the frame leaves out the layers
// the reading and learning sections put around every page (the drawer's cards and its opening on
// the reader, the flashcard reminder, the reading hints), so a page can be measured without them
// (bench/interface). Read once per page load.
export const SECTIONS_OFF_KEY = 'kv48-desktop-sections-off';
let cached: boolean | null = null;
export function sectionsOff(): boolean {
  if (cached === null) {
    try {
      cached = window.localStorage.getItem(SECTIONS_OFF_KEY) === '1';
    } catch {
      cached = false;
    }
  }
  return cached;
}
