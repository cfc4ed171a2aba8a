import { useT, type TextKey } from "../i18n";
import type { ModelList, ModelState } from "../models";

const STATE_TEXT: Record<ModelState, TextKey> = {
  unloaded: "stateUnloaded",
  loading: "stateLoading",
  loaded: "stateLoaded",
  sleeping: "stateSleeping",
  failed: "stateFailed",
  unavailable: "stateUnloaded",
};

/**
 * The model answers come from: a router's whole list with each model's state, or the one
 * model a single-model server runs (then there is nothing to choose).
 */
export function ModelPicker({
  list,
  selected,
  fallback,
  disabled,
  onSelect,
}: {
  list: ModelList | null;
  selected: string | null;
  fallback: string;
  disabled: boolean;
  onSelect: (model: string) => void;
}) {
  const t = useT();
  if (!list || !list.router) {
    return (
      <span class="ellipsis model-name" data-testid="model-name">
        {list?.models[0] && !fallback ? list.models[0].id : fallback}
      </span>
    );
  }
  return (
    <select
      class="model-select"
      data-testid="model-select"
      aria-label={t("chooseModel")}
      value={selected ?? ""}
      disabled={disabled}
      onChange={(e) => onSelect(e.currentTarget.value)}
    >
      {selected === null && <option value="">{t("chooseModel")}</option>}
      {list.models.map((m) => (
        <option value={m.id} key={m.id} data-state={m.state}>
          {m.id} · {t(STATE_TEXT[m.state])}
        </option>
      ))}
    </select>
  );
}
