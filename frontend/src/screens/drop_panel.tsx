// The frames take the drop panel from here.
export { DropPanel } from "../drop/drop_panel";
