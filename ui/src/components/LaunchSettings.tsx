// The two desktop settings of the settings form: start Zelvoro with the
// session, and start the server as soon as Zelvoro has started. They are
// saved with the rest of the form.

export interface LaunchSettingsValue {
  start_with_session?: boolean;
  start_server_on_launch?: boolean;
}

export function LaunchSettings({
  value,
  autostartEntry,
  onChange,
}: {
  value: LaunchSettingsValue;
  /** Where the autostart entry goes, or "" when not known. */
  autostartEntry: string;
  onChange: (key: keyof LaunchSettingsValue, on: boolean) => void;
}) {
  return (
    <div class="launch-settings" data-testid="launch-settings">
      <label class="check-label launch-option">
        <input
          type="checkbox"
          data-testid="field-start_with_session"
          checked={value.start_with_session === true}
          onChange={(event) =>
            onChange("start_with_session", event.currentTarget.checked)
          }
        />
        {" 登录系统后自动启动 Zelvoro（在托盘中运行）"}
      </label>
      {autostartEntry !== "" && (
        <div class="hint launch-hint" data-testid="autostart-entry">
          {`自动启动项: ${autostartEntry}`}
        </div>
      )}
      <label class="check-label launch-option">
        <input
          type="checkbox"
          data-testid="field-start_server_on_launch"
          checked={value.start_server_on_launch === true}
          onChange={(event) =>
            onChange("start_server_on_launch", event.currentTarget.checked)
          }
        />
        {" Zelvoro 启动后自动启动服务"}
      </label>
    </div>
  );
}
