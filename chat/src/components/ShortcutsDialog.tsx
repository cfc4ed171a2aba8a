import { useT } from "../i18n";
import { SHORTCUTS } from "../shortcuts";
import { Dialog } from "./Dialog";

export function ShortcutsDialog({ onClose }: { onClose: () => void }) {
  const t = useT();
  return (
    <Dialog
      label={t("shortcuts")}
      onClose={onClose}
      className="shortcuts-dialog"
      testId="shortcuts-dialog"
    >
      <div class="panel-body">
        <table class="shortcut-table">
          <tbody>
            {SHORTCUTS.map((s) => (
              <tr key={s.keys}>
                <td>{t(s.label)}</td>
                <td>
                  {s.keys.split("+").map((key, i) => (
                    <>
                      {i > 0 && " + "}
                      <kbd>{key}</kbd>
                    </>
                  ))}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </Dialog>
  );
}
