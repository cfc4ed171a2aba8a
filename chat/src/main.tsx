import { render } from "preact";
import { App } from "./App";
import { browserStorage } from "./storage";
import "./styles.css";

render(<App storage={browserStorage()} />, document.getElementById("app")!);
