// The common frame of every page of the web interface: the model's name,
// the menu with the page's section marked, the section's own pages, and the
// page's title. The page programs print only their page; the frame is put
// around it once the page is read, so that no page's output changes.
(function () {
  "use strict";

  var MENU = [
    { name: "Start", href: "/", match: /^\/(index\.html)?$/ },
    { name: "Live view", href: "/cgi-bin/Orvbrowser", match: /^\/cgi-bin\/Orvbrowser/ },
    { name: "Cameras", href: "/cgi-bin/cameras/Cameras?page=9", match: /^\/cgi-bin\/cameras\// },
    { name: "Alarms", href: "/cgi-bin/alarm/Alarm?page=0", match: /^\/cgi-bin\/alarm\// },
    { name: "Users", href: "/cgi-bin/Rollcall", match: /^\/(cgi-bin\/Rollcall|iFrame\/Users\/)/ },
    { name: "Firmware", href: "/upload.html", match: /^\/(upload\.html|cgi-bin\/Lodex)/ },
    { name: "Log", href: "/log.html", match: /^\/log\.html/ },
  ];

  function param(name) {
    var m = new RegExp("[?&]" + name + "=([^&]*)").exec(location.search);
    return m ? decodeURIComponent(m[1]) : null;
  }

  // The pages of a section, each with the query parameters that mark it.
  function submenu(path) {
    if (/^\/cgi-bin\/cameras\//.test(path)) {
      var cam = param("Camera") || "1";
      var pages = [["9", "All cameras"], ["0", "Recording"], ["1", "Record rates"], ["2", "Alarm input"],
                   ["3", "Motion detection"], ["4", "Title"], ["5", "Picture"], ["6", "Copy settings"]];
      var current = param("page") || "0";
      if (!/^[0-6]$/.test(current)) current = "9";
      return pages.map(function (p) {
        // Motion detection is for analog cameras only.
        var n = p[0] == "3" && parseInt(cam, 10) > 16 ? "1" : cam;
        var href = "/cgi-bin/cameras/Cameras?page=" + p[0] + (p[0] == "9" ? "" : "&Camera=" + encodeURIComponent(n));
        return { name: p[1], href: href, current: p[0] == current };
      });
    }
    if (/^\/cgi-bin\/alarm\//.test(path)) {
      var page = param("page") || "0";
      var group = { "0": "0", "1": "1", "2": "2", "3": "2", "4": "2", "5": "5", "6": "5", "7": "5" }[page];
      return [["0", "System notifications"], ["1", "Silent alarms"], ["2", "Alarm inputs"], ["5", "Group alarms"]]
        .map(function (p) {
          return { name: p[1], href: "/cgi-bin/alarm/Alarm?page=" + p[0], current: p[0] == group };
        });
    }
    return [];
  }

  // An element's text without the source of the scripts inside it.
  function visibleText(el) {
    var text = "";
    for (var n = el.firstChild; n; n = n.nextSibling) {
      if (n.nodeType == 3) text += n.nodeValue;
      else if (n.nodeType == 1 && n.tagName != "SCRIPT" && n.tagName != "SELECT") text += visibleText(n);
    }
    return text;
  }

  function link(item, cls) {
    var a = document.createElement("a");
    a.href = item.href;
    a.textContent = item.name;
    if (item.current) a.className = "current";
    if (cls) a.className += " " + cls;
    return a;
  }

  function build() {
    var body = document.body;
    if (!body || document.querySelector(".frame-main")) return;
    var model = typeof MODEL_NAME == "string" && MODEL_NAME ? MODEL_NAME : "Recorder";
    var path = location.pathname;
    var title = document.title || "";

    var main = document.createElement("main");
    main.className = "frame-main";
    while (body.firstChild) main.appendChild(body.firstChild);

    var header = document.createElement("header");
    header.className = "frame-header";
    var brand = document.createElement("a");
    brand.href = "/";
    brand.className = "frame-model";
    brand.textContent = model;
    var product = document.createElement("span");
    product.className = "frame-product";
    product.textContent = "network video recorder";
    header.appendChild(brand);
    header.appendChild(product);

    var nav = document.createElement("nav");
    nav.className = "frame-menu";
    MENU.forEach(function (m) {
      nav.appendChild(link({ name: m.name, href: m.href, current: m.match.test(path) }));
    });

    body.appendChild(header);
    body.appendChild(nav);
    var sub = submenu(path);
    if (sub.length) {
      var subnav = document.createElement("nav");
      subnav.className = "frame-submenu";
      sub.forEach(function (s) { subnav.appendChild(link(s)); });
      body.appendChild(subnav);
    }

    // The page's title, unless the page's own first heading already says it.
    var first = main.querySelector("h1, h2, h3");
    var heading = first ? visibleText(first).replace(/\s+/g, " ").trim() : "";
    if (title && heading.toLowerCase().indexOf(title.toLowerCase()) != 0) {
      var h = document.createElement("h1");
      h.className = "frame-title";
      h.textContent = title;
      main.insertBefore(h, main.firstChild);
    }
    body.appendChild(main);

    var footer = document.createElement("footer");
    footer.className = "frame-footer";
    footer.textContent = model + " web interface";
    body.appendChild(footer);

    if (title && title.indexOf(model) < 0) document.title = title + " \u2013 " + model;
  }

  if (document.readyState == "loading") document.addEventListener("DOMContentLoaded", build);
  else build();
})();

// A stored value that a list does not offer is still shown, as an entry of
// its own, rather than as an empty list whose store would lose it.
(function () {
  var desc = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value");
  if (!desc || !desc.set) return;
  Object.defineProperty(HTMLSelectElement.prototype, "value", {
    configurable: true,
    enumerable: desc.enumerable,
    get: desc.get,
    set: function (v) {
      desc.set.call(this, v);
      if (this.selectedIndex < 0 && v !== "" && v !== null && v !== undefined) {
        var o = document.createElement("option");
        o.value = String(v);
        o.text = String(v) + " (stored)";
        this.appendChild(o);
        desc.set.call(this, v);
      }
    },
  });
})();
