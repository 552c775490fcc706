// Applies the runtime's patches to the DOM and reports DOM events back to the native side.
// Injected as a user script; the page itself runs no script of its own.
(function () {
  'use strict';
  if (window.__webui) {
    return;
  }
  const PREVENT = 1;
  const STOP = 2;
  const nodes = new Map();  // page id -> DOM node
  const bound = new Map();  // page id -> Map(event type -> flags)
  const scrollers = new Map();  // page id -> element whose scrolling the native side follows

  function post(msg) {
    try {
      window.webkit.messageHandlers.webui.postMessage(JSON.stringify(msg));
    } catch (e) {
      // No native side (a plain browser): nothing to report to.
    }
  }

  function mount() {
    return document.getElementById('main');
  }

  function get(id) {
    return id === 0 ? mount() : nodes.get(id);
  }

  function hasValueProperty(el) {
    return el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement ||
        el instanceof HTMLSelectElement;
  }

  // A focused field keeps what the user typed, its caret and its selection unless the new
  // value really differs; then the selection is put back as near as the new text allows.
  // A patch can be the echo of an older keystroke (the user typed on while the native side
  // rendered): values the field reported and has not seen come back are remembered, and such
  // an echo is skipped instead of undoing the newer typing.
  function setValue(el, v) {
    const pending = el.__webuiPending || [];
    el.__webuiPending = [];
    if (el.value === v) {
      return;
    }
    const focused = document.activeElement === el;
    if (focused) {
      const k = pending.indexOf(v);
      if (k >= 0) {
        el.__webuiPending = pending.slice(k + 1);
        return;
      }
    }
    if (!focused || !(el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement)) {
      el.value = v;
      return;
    }
    let start = null;
    let end = null;
    let dir = 'none';
    try {
      start = el.selectionStart;
      end = el.selectionEnd;
      dir = el.selectionDirection || 'none';
    } catch (e) {
      // Inputs such as checkboxes have no selection.
    }
    el.value = v;
    if (start !== null) {
      try {
        el.setSelectionRange(Math.min(start, v.length), Math.min(end, v.length), dir);
      } catch (e) {
      }
    }
  }

  function setAttr(el, name, value) {
    if (name === 'value' && hasValueProperty(el)) {
      setValue(el, value);
      return;
    }
    if (name === 'data-scroll-to') {
      jumps.push([el, parseInt(value, 10) || 0]);
    }
    el.setAttribute(name, value);
    if (name === 'checked' && el instanceof HTMLInputElement) {
      el.checked = true;
    } else if (name === 'selected' && el instanceof HTMLOptionElement) {
      el.selected = true;
    }
  }

  function removeAttr(el, name) {
    el.removeAttribute(name);
    if (name === 'value' && hasValueProperty(el)) {
      setValue(el, '');
    } else if (name === 'checked' && el instanceof HTMLInputElement) {
      el.checked = false;
    } else if (name === 'selected' && el instanceof HTMLOptionElement) {
      el.selected = false;
    }
  }

  function report(id, type, ev) {
    const t = ev.currentTarget;
    const msg = {id: id, type: type};
    if (hasValueProperty(t)) {
      msg.value = String(t.value);
      if (type === 'input') {
        const pending = t.__webuiPending || (t.__webuiPending = []);
        pending.push(msg.value);
        if (pending.length > 64) {
          pending.shift();
        }
      }
    }
    if (t instanceof HTMLInputElement) {
      msg.checked = !!t.checked;
    }
    if (typeof ev.key === 'string') {
      msg.key = ev.key;
    }
    post(msg);
  }

  // Drag enter and leave fire again for every child the pointer crosses; count them so the
  // handlers hear only about the element itself.
  function trackDrag(el, id) {
    if (el.__webuiDrag) {
      return;
    }
    el.__webuiDrag = {depth: 0};
    const flagsOf = (type) => {
      const m = bound.get(id);
      return m ? m.get(type) : undefined;
    };
    el.addEventListener('dragenter', (ev) => {
      ev.preventDefault();
      if (el.__webuiDrag.depth++ === 0 && flagsOf('dragenter') !== undefined) {
        report(id, 'dragenter', ev);
      }
    });
    el.addEventListener('dragleave', (ev) => {
      if (el.__webuiDrag.depth > 0 && --el.__webuiDrag.depth === 0 &&
          flagsOf('dragleave') !== undefined) {
        report(id, 'dragleave', ev);
      }
    });
    el.addEventListener('drop', () => {
      el.__webuiDrag.depth = 0;
    }, true);
  }

  // The second click of a double click that lands on a dialog drawn in between was meant for
  // what the user saw before: a dialog younger than a double click answers no repeat click.
  const DOUBLE_CLICK_MS = 500;
  function unseenDialogClick(ev) {
    if (ev.type !== 'click' || ev.detail < 2) {
      return false;
    }
    const dialog = ev.currentTarget.closest && ev.currentTarget.closest('[aria-modal="true"]');
    return !!dialog && performance.now() - (dialog.__webuiBuilt || 0) < DOUBLE_CLICK_MS;
  }

  function listen(el, id, type, flags) {
    let m = bound.get(id);
    if (!m) {
      m = new Map();
      bound.set(id, m);
    }
    const known = m.has(type);
    m.set(type, flags);
    if (type === 'dragenter' || type === 'dragleave') {
      trackDrag(el, id);
      return;
    }
    if (type === 'scroll') {
      followScroll(el, id);
      return;
    }
    if (known) {
      return;
    }
    el.addEventListener(type, (ev) => {
      const f = m.get(type);
      if (f === undefined || unseenDialogClick(ev)) {
        return;
      }
      if ((f & PREVENT) || type === 'dragover' || type === 'drop') {
        ev.preventDefault();
      }
      if (f & STOP) {
        ev.stopPropagation();
      }
      report(id, type, ev);
    });
  }

  // Virtual lists: the native side renders only the items near the viewport of a scrolled
  // element, so it needs that element's position, where the list starts inside it, and the
  // heights of the rendered items (each marked data-vkey). Reported at most once a frame, and
  // only what changed since the last report.
  const jumps = [];  // [list element, list offset] from data-scroll-to, done after a patch

  function listOf(el) {
    return el.querySelector('[data-vlist]');
  }

  function listOffset(el, list) {
    return list.getBoundingClientRect().top - el.getBoundingClientRect().top + el.scrollTop;
  }

  function sendScroll(el, id) {
    el.__webuiScroll.queued = false;
    if (!scrollers.has(id)) {
      return;
    }
    const st = el.__webuiScroll;
    const list = listOf(el);
    const offset = list ? Math.round(listOffset(el, list)) : 0;
    const sizes = [];
    if (list) {
      const known = list.__webuiSizes || (list.__webuiSizes = new Map());
      for (let c = list.firstElementChild; c; c = c.nextElementSibling) {
        const key = c.dataset.vkey;
        if (key === undefined) {
          continue;
        }
        const h = Math.round(c.getBoundingClientRect().height);
        if (known.get(key) !== h) {
          known.set(key, h);
          sizes.push([key, h]);
        }
      }
    }
    const top = Math.round(el.scrollTop);
    const height = el.clientHeight;
    if (sizes.length === 0 && st.top === top && st.height === height && st.offset === offset) {
      return;
    }
    st.top = top;
    st.height = height;
    st.offset = offset;
    post({id: id, type: 'scroll', top: top, height: height, offset: offset, sizes: sizes});
  }

  // After layout: the next frame, or a short timer when the view does not draw frames.
  function queueScroll(el, id) {
    const st = el.__webuiScroll;
    if (st.queued) {
      return;
    }
    st.queued = true;
    let done = false;
    const run = () => {
      if (!done) {
        done = true;
        sendScroll(el, id);
      }
    };
    requestAnimationFrame(run);
    setTimeout(run, 50);
  }

  function followScroll(el, id) {
    scrollers.set(id, el);
    if (!el.__webuiScroll) {
      el.__webuiScroll = {queued: false, top: -1, height: -1, offset: -1, at: 0};
      el.addEventListener('scroll', () => {
        el.__webuiScroll.at = performance.now();
        queueScroll(el, id);
      }, {passive: true});
      el.addEventListener('keydown', (e) => jumpToEnd(el, e));
    }
    queueScroll(el, id);
  }

  // Home and End in a virtual list jump at once. The page's own smooth scroll aims at the end
  // the list had when the key went down; the items rendered there are measured on the way
  // and grow the list, so it would stop short of the last item.
  function jumpToEnd(el, e) {
    if ((e.key !== 'End' && e.key !== 'Home') || e.altKey || e.ctrlKey || e.metaKey ||
        e.shiftKey || !listOf(el) || e.target.closest('input, textarea, select, [contenteditable]')) {
      return;
    }
    e.preventDefault();
    el.scrollTop = e.key === 'End' ? el.scrollHeight : 0;
  }

  window.addEventListener('resize', () => {
    for (const [id, el] of scrollers) {
      queueScroll(el, id);
    }
  });

  // The first rendered item still on the page after a patch keeps its place on the screen,
  // so corrected heights of items above it do not move what the user is looking at. Not while
  // the element is being scrolled: setting its position would stop a smooth (keyboard or
  // wheel) scroll half way.
  function anchors() {
    const out = [];
    const now = performance.now();
    for (const [id, el] of scrollers) {
      const list = listOf(el);
      if (!list || el.scrollTop === 0) {
        continue;
      }
      // Scrolled to the end (End, or dragged to the bottom): it stays at the end when the
      // items there turn out taller than their estimates. Nothing scrolls on past the end,
      // so this holds while scrolling too.
      if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) {
        out.push([el, list, null, 0]);
        continue;
      }
      if (now - el.__webuiScroll.at < 300) {
        continue;
      }
      const top = el.getBoundingClientRect().top;
      for (let c = list.firstElementChild; c; c = c.nextElementSibling) {
        if (c.dataset.vkey !== undefined && c.getBoundingClientRect().bottom > top) {
          out.push([el, list, c, c.getBoundingClientRect().top - list.getBoundingClientRect().top]);
          break;
        }
      }
    }
    return out;
  }

  function settleScroll(before) {
    const jumped = new Set();
    for (const [list, y] of jumps.splice(0)) {
      for (const [, el] of scrollers) {
        if (el.contains(list)) {
          el.scrollTop = listOffset(el, list) + y;
          jumped.add(el);
        }
      }
    }
    for (const [el, list, item, was] of before) {
      if (jumped.has(el) || !list.isConnected) {
        continue;
      }
      if (item === null) {
        el.scrollTop = el.scrollHeight;
        continue;
      }
      if (!item.isConnected) {
        continue;
      }
      const delta = item.getBoundingClientRect().top - list.getBoundingClientRect().top - was;
      if (Math.abs(delta) >= 1) {
        el.scrollTop += delta;
      }
    }
    for (const [id, el] of scrollers) {
      queueScroll(el, id);
    }
  }

  function unlisten(id, type) {
    const m = bound.get(id);
    if (m) {
      m.delete(type);
    }
    if (type === 'scroll') {
      scrollers.delete(id);
    }
  }

  function forget(node) {
    if (node.__webuiId !== undefined) {
      nodes.delete(node.__webuiId);
      bound.delete(node.__webuiId);
      scrollers.delete(node.__webuiId);
    }
    for (let c = node.firstChild; c; c = c.nextSibling) {
      forget(c);
    }
  }

  function build(desc) {
    if (desc.x !== undefined) {
      const t = document.createTextNode(desc.x);
      t.__webuiId = desc.i;
      nodes.set(desc.i, t);
      return t;
    }
    const el = document.createElement(desc.t);
    el.__webuiId = desc.i;
    nodes.set(desc.i, el);
    let value = null;
    for (const [name, v] of desc.a || []) {
      if (name === 'value') {
        value = v;
      }
      setAttr(el, name, v);
    }
    for (const [type, flags] of desc.e || []) {
      listen(el, desc.i, type, flags);
    }
    for (const c of desc.c || []) {
      el.appendChild(build(c));
    }
    if (el.getAttribute('aria-modal') === 'true') {
      el.__webuiBuilt = performance.now();
      // A dialog that opens takes the focus, away from the page behind it: its default
      // button when it names one, so that Enter confirms what it shows.
      requestAnimationFrame(() => {
        const first = defaultButton(el) || focusables(el)[0];
        if (first && !el.contains(document.activeElement)) {
          first.focus({focusVisible: true});
        }
      });
    }
    if (el.hasAttribute('data-reveal')) {
      // Once it is laid out: a new element marked so is brought into view.
      requestAnimationFrame(() => el.scrollIntoView({block: 'nearest', behavior: 'smooth'}));
    }
    if (value !== null) {
      setAttr(el, 'value', value);  // a select's options exist only now
    }
    return el;
  }

  function at(id) {
    return id === null ? null : get(id) || null;
  }

  const ops = {
    i(parent, before, desc) {
      get(parent).insertBefore(build(desc), at(before));
    },
    r(id) {
      const n = get(id);
      if (n) {
        forget(n);
        n.remove();
      }
    },
    m(parent, id, before) {
      get(parent).insertBefore(get(id), at(before));
    },
    a(id, name, value) {
      setAttr(get(id), name, value);
    },
    d(id, name) {
      removeAttr(get(id), name);
    },
    x(id, text) {
      get(id).data = text;
    },
    e(id, type, flags) {
      listen(get(id), id, type, flags);
    },
    u(id, type) {
      unlisten(id, type);
    },
  };

  // A patch that fails leaves the page unlike the native side's tree, and later patches
  // touching the same nodes would fail too: report it, empty the page and ask for all of it
  // again, as after a reload.
  function apply(patch) {
    const before = scrollers.size ? anchors() : [];
    for (const op of patch) {
      try {
        ops[op[0]].apply(null, op.slice(1));
      } catch (e) {
        post({id: -1, type: 'error', value: String(op[0]) + ': ' + String(e)});
        clear();
        post({id: 0, type: 'ready'});
        return;
      }
    }
    if (scrollers.size || jumps.length) {
      settleScroll(before);
    }
  }

  // Empties the page; the native side sends the whole tree next.
  function clear() {
    const m = mount();
    if (m) {
      forget(m);
      m.replaceChildren();
    }
    nodes.clear();
    bound.clear();
  }

  function setStyle(slot, css) {
    let el = document.getElementById('webui-style-' + slot);
    if (!el) {
      el = document.createElement('style');
      el.id = 'webui-style-' + slot;
      document.head.appendChild(el);
    }
    el.textContent = css;
  }

  // The native side's fallback when a drop reached the window but no DOM drop event came:
  // the drop zone under the point gets it.
  function dropAt(x, y) {
    for (let el = document.elementFromPoint(x, y); el; el = el.parentElement) {
      const m = el.__webuiId !== undefined ? bound.get(el.__webuiId) : undefined;
      if (m && m.has('drop')) {
        if (el.__webuiDrag) {
          el.__webuiDrag.depth = 0;
        }
        post({id: el.__webuiId, type: 'drop'});
        return;
      }
    }
  }

  // Tab and Shift+Tab stay inside the topmost open dialog. An element taken out of the tab
  // order (the unchosen radios of a group) is reached with the arrow keys instead.
  function focusables(root) {
    const sel = 'button, input, select, textarea, a[href], [tabindex]';
    return Array.from(root.querySelectorAll(sel)).filter(
        (e) => !e.disabled && e.getAttribute('tabindex') !== '-1' &&
            e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden');
  }

  function topDialog() {
    const open = document.querySelectorAll('[aria-modal="true"]');
    return open.length ? open[open.length - 1] : null;
  }

  // A dialog marks the button Enter confirms with data-default and its safe answer, the one
  // Escape gives, with data-escape.
  function defaultButton(dialog) {
    const b = dialog.querySelector('[data-default]');
    return b && !b.disabled ? b : null;
  }

  function ownsKeys(el) {
    const m = el.__webuiId !== undefined ? bound.get(el.__webuiId) : undefined;
    return !!m && m.has('keydown');
  }

  // Arrow keys move the choice of a radio group, wrapping at its ends, as a set of radio
  // buttons does; the newly chosen radio takes the focus and answers as if clicked.
  function moveRadio(radio, ev) {
    const group = radio.closest('[role="radiogroup"]');
    if (!group) {
      return false;
    }
    const step = {ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1}[ev.key];
    const radios = Array.from(group.querySelectorAll('[role="radio"]'));
    let next = null;
    if (step !== undefined) {
      const i = radios.indexOf(radio);
      next = radios[(i + step + radios.length) % radios.length];
    } else if (ev.key === 'Home' || ev.key === 'End') {
      next = ev.key === 'Home' ? radios[0] : radios[radios.length - 1];
    }
    if (!next) {
      return false;
    }
    ev.preventDefault();
    next.focus({focusVisible: true});
    if (next.getAttribute('aria-checked') !== 'true') {
      next.click();
    }
    return true;
  }

  document.addEventListener('keydown', (ev) => {
    const dialog = topDialog();
    const t = ev.target;
    if (!dialog || !(t instanceof Element) || !dialog.contains(t) && t !== document.body) {
      return;
    }
    if (ev.key === 'Enter' && ev.repeat) {
      // A held Enter would answer each dialog as it appears, unseen.
      ev.preventDefault();
      return;
    }
    if (t.getAttribute('role') === 'radio' && moveRadio(t, ev)) {
      return;
    }
    if (ev.key === 'Enter' && t.getAttribute('role') === 'radio') {
      // A radio only chooses; Enter confirms the choice it shows.
      ev.preventDefault();
      const b = defaultButton(dialog);
      if (b) {
        b.click();
      }
      return;
    }
    if ((ev.key === 'Enter' || ev.key === ' ') && t.getAttribute('role') === 'button' &&
        !(t instanceof HTMLButtonElement)) {
      // A row that acts as a button answers the keys a button does.
      ev.preventDefault();
      t.click();
      return;
    }
    if (ev.key === 'Escape' && !ownsKeys(t)) {
      const b = dialog.querySelector('[data-escape]');
      ev.preventDefault();
      if (b && !b.disabled) {
        b.click();
      }
    }
  });

  document.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Tab') {
      return;
    }
    const open = document.querySelectorAll('[aria-modal="true"]');
    if (open.length === 0) {
      return;
    }
    const f = focusables(open[open.length - 1]);
    const i = f.indexOf(document.activeElement);
    let next = null;
    if (f.length === 0) {
      ev.preventDefault();
      return;
    }
    if (i < 0) {
      next = ev.shiftKey ? f[f.length - 1] : f[0];
    } else if (ev.shiftKey && i === 0) {
      next = f[f.length - 1];
    } else if (!ev.shiftKey && i === f.length - 1) {
      next = f[0];
    }
    if (next) {
      ev.preventDefault();
      next.focus();
    }
  }, true);

  // Nothing dropped outside a drop zone may make the view load the file.
  document.addEventListener('dragover', (ev) => ev.preventDefault());
  document.addEventListener('drop', (ev) => ev.preventDefault());

  window.__webui = {apply: apply, clear: clear, setStyle: setStyle, dropAt: dropAt};
  post({id: 0, type: 'ready'});
})();
