// Runs in the browser of whoever opens the module's pages.
"use strict";

function two(n) {
  return String(n).padStart(2, "0");
}

function showLoadTime() {
  const now = new Date();
  document.getElementById("loaded").textContent =
    now.getFullYear() + "-" + two(now.getMonth() + 1) + "-" + two(now.getDate()) +
    " " + two(now.getHours()) + ":" + two(now.getMinutes());
}

function describe(form) {
  const data = new FormData(form);
  const parity = { None: "N", Odd: "O", Even: "E" }[data.get("parity")];
  return "Port " + data.get("port") + ": " + data.get("baud") + " baud, " +
    data.get("bits") + parity + "1";
}

document.addEventListener("DOMContentLoaded", () => {
  showLoadTime();
  const form = document.getElementById("port-form");
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    document.getElementById("summary").textContent = describe(form);
  });
});
