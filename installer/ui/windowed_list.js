// The installer page's windowed list (windowedList, below), which draws the
// loadout drawer's list and the install act's rows.
//
// Uses nothing of the page: what each row holds and says is its caller's.

// A scrolling list that holds in the document only the rows in view and a
// screenful either side, each placed at its offset in a sizer as tall as the
// whole list, so that a list of thousands costs what one of a few dozen does
// to draw and to bring up to date. A row's height is measured when it is
// drawn; one never drawn counts as tall as the first measured row of its
// kind. The gap between rows is the host's own (its CSS row gap).
//
// Keyboard and focus work as if every row were there: the focused row and
// the first and last rows that Tab stops on are always drawn, in list order,
// so Tab comes into the list at its first stop and Shift+Tab at its last,
// and a focused row scrolled out of view keeps the focus; Tab and Shift+Tab
// on a row go to the next stop in the list, drawing it first.
//
// `rows` gives, for row i: kind(i) (a name for rows of one height), create(i)
// (a new element; its content follows in update), update(i, el) (brings the
// element up to date, and answers true when its height may have changed),
// stop(i) (whether Tab stops on it) and focusTarget(el) (the element that
// takes the focus: the row or one inside it).
export function windowedList(host, rows) {
  const sizer = document.createElement('div');
  sizer.className = 'vl';
  host.textContent = '';
  host.appendChild(sizer);
  const gap = parseFloat(getComputedStyle(host).rowGap) || 0;
  const guess = new Map();
  let count = 0;
  let measured = new Float64Array(0);
  let offsets = new Float64Array(1);
  let stale = true;
  let stops = { first: -1, last: -1 };
  const drawn = new Map();

  const heightOf = (i) => measured[i] || guess.get(rows.kind(i)) || 40;
  function layout() {
    if (!stale) return;
    stale = false;
    offsets = new Float64Array(count + 1);
    for (let i = 0; i < count; i += 1) offsets[i + 1] = offsets[i] + heightOf(i) + gap;
  }
  const total = () => Math.max(0, offsets[count] - (count ? gap : 0));
  // The first row whose bottom lies below `y`.
  function indexAt(y) {
    let lo = 0;
    let hi = count - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (offsets[mid + 1] - gap <= y) lo = mid + 1;
      else hi = mid;
    }
    return Math.max(0, lo);
  }
  function findStops() {
    let first = -1;
    let last = -1;
    for (let i = 0; i < count; i += 1) {
      if (!rows.stop(i)) continue;
      if (first < 0) first = i;
      last = i;
    }
    stops = { first, last };
  }
  function indexOf(node) {
    for (let el = node; el && el !== sizer; el = el.parentElement) {
      if (el.parentElement === sizer) return typeof el.vlIndex === 'number' ? el.vlIndex : -1;
    }
    return -1;
  }
  function focusedIndex() {
    const a = document.activeElement;
    return a && sizer.contains(a) ? indexOf(a) : -1;
  }

  // Draws the rows the view needs; `fresh` rows (and new ones) are measured.
  function draw(fresh = new Set()) {
    layout();
    const want = new Set();
    if (count > 0) {
      const view = host.clientHeight;
      const margin = Math.max(view, 240);
      const top = host.scrollTop;
      const from = indexAt(top - margin);
      const to = indexAt(top + view + margin);
      for (let i = from; i <= to; i += 1) want.add(i);
      for (const i of [focusedIndex(), stops.first, stops.last]) if (i >= 0 && i < count) want.add(i);
    }
    for (const [i, el] of drawn) {
      if (!want.has(i)) {
        el.remove();
        drawn.delete(i);
      }
    }
    // The drawn rows stay in list order; new ones go in between without
    // moving any other (moving the focused one would lose its focus).
    let next = sizer.firstElementChild;
    for (const i of [...want].sort((a, b) => a - b)) {
      const el = drawn.get(i);
      if (el) {
        next = el.nextElementSibling;
        continue;
      }
      const made = rows.create(i);
      made.vlIndex = i;
      made.vlTop = null;
      rows.update(i, made);
      sizer.insertBefore(made, next);
      drawn.set(i, made);
      fresh.add(i);
    }
    // Measured together (one layout), then placed. A row that is not laid
    // out (the list hidden) measures 0 and keeps what it had.
    const anchor = count ? indexAt(host.scrollTop) : 0;
    const anchorShift = host.scrollTop - (offsets[anchor] || 0);
    let changed = false;
    for (const i of fresh) {
      const el = drawn.get(i);
      const h = el ? el.getBoundingClientRect().height : 0;
      if (h > 0 && h !== measured[i]) {
        measured[i] = h;
        if (!guess.has(rows.kind(i))) guess.set(rows.kind(i), h);
        changed = true;
      }
    }
    if (changed) {
      stale = true;
      layout();
    }
    const height = `${total()}px`;
    if (sizer.style.height !== height) sizer.style.height = height;
    if (changed && anchor > 0) {
      // The row at the top of the view stays where it was.
      const keep = Math.round(offsets[anchor] + anchorShift);
      if (host.scrollTop !== keep) host.scrollTop = keep;
    }
    for (const [i, el] of drawn) {
      if (el.vlTop !== offsets[i]) {
        el.vlTop = offsets[i];
        el.style.top = `${offsets[i]}px`;
      }
    }
  }

  // Scrolls row i into view and draws it; answers its element.
  function show(i) {
    for (let pass = 0; pass < 2; pass += 1) {
      layout();
      const top = offsets[i];
      const bottom = offsets[i] + heightOf(i);
      if (top < host.scrollTop) host.scrollTop = top;
      else if (bottom > host.scrollTop + host.clientHeight) host.scrollTop = bottom - host.clientHeight;
      draw();
    }
    return drawn.get(i) || null;
  }

  host.addEventListener('scroll', () => draw(), { passive: true });
  if (typeof ResizeObserver === 'function') new ResizeObserver(() => draw()).observe(host);
  host.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Tab' || ev.altKey || ev.ctrlKey || ev.metaKey || ev.defaultPrevented) return;
    const i = indexOf(ev.target);
    if (i < 0 || rows.focusTarget(drawn.get(i)) !== ev.target) return;
    const step = ev.shiftKey ? -1 : 1;
    let j = i + step;
    while (j >= 0 && j < count && !rows.stop(j)) j += step;
    // Past the last stop (or before the first) the focus leaves the list as
    // it would anyway.
    if (j < 0 || j >= count) return;
    ev.preventDefault();
    const el = show(j);
    if (el) rows.focusTarget(el).focus();
  });

  return {
    // A new set of `n` rows.
    reset(n) {
      for (const el of drawn.values()) el.remove();
      drawn.clear();
      count = n;
      measured = new Float64Array(n);
      stale = true;
      findStops();
      draw();
    },
    // The rows' content changed: the drawn ones are brought up to date.
    refresh() {
      findStops();
      const fresh = new Set();
      for (const [i, el] of drawn) if (rows.update(i, el)) fresh.add(i);
      draw(fresh);
    },
    // Row i changed its height.
    remeasure(i) {
      draw(new Set([i]));
    },
    element: (i) => drawn.get(i) || null,
    show,
  };
}
