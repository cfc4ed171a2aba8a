/** Writes to the clipboard; resolves false when the clipboard refuses. */
export async function writeClipboard(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

// Under a window that does not hold the focus the async clipboard refuses,
// while the older copy command on a selection still works.
function copyBySelection(text: string): void {
  const field = document.createElement("textarea");
  field.value = text;
  field.setAttribute("readonly", "");
  field.style.position = "fixed";
  field.style.top = "0";
  field.style.left = "0";
  field.style.opacity = "0";
  document.body.appendChild(field);
  try {
    field.select();
    document.execCommand("copy");
  } catch {
    // Nothing else to try; copying stays silent either way.
  } finally {
    field.remove();
  }
}

/** Copies with the selection fallback; never reports anything. */
export async function copyWithFallback(text: string): Promise<void> {
  if (!(await writeClipboard(text))) copyBySelection(text);
}
