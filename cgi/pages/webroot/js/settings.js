// Helpers shared by the settings page templates.

// Writes a select element with the options value:text of list.
function writeSelect(name, list) {
  var s = "<select name=" + name + ">";
  for (var i = 0; i < list.length; i++)
    s += "<option value=" + list[i][0] + ">" + list[i][1];
  document.write(s + "</select>");
}

// Writes a labelled check box.
function writeBox(name, label) {
  document.write("<label><input type=checkbox name=" + name + "> " + label + "</label> ");
}

// Numbers from..to as select options.
function numberOptions(from, to, unit) {
  var list = [];
  for (var i = from; i <= to; i++) list.push([i, i + (unit || "")]);
  return list;
}

// The camera chooser of the camera pages: go to the same page of another
// camera.
function chgCMR() {
  var page = document.forms[0].page.value;
  var sel = document.getElementsByName("chgCamera")[0];
  location.href = "Cameras?page=" + page + "&Camera=" + sel.value;
}

// Selects the chooser's entry of the camera shown.
function markCamera(n) {
  var sel = document.getElementsByName("chgCamera")[0];
  if (sel) sel.value = n;
}

// The page programs print an assignment for each control that the model
// has and none for the others (relays 3 and 4 of a two-relay model, say).
// offeredForm(form) gives a stand-in for the form that notes each control
// the assignments name; dropUnoffered then removes the listed controls that
// were never named, with the element marked data-optional around each (or
// its label), so that no page shows a control as if the model had it.
function offeredForm(form) {
  var offered = {};
  var proxy = new Proxy(form, {
    get: function (t, name) {
      if (typeof name == "string" && t.elements[name]) {
        offered[name] = true;
        return t.elements[name];
      }
      var v = t[name];
      return typeof v == "function" ? v.bind(t) : v;
    },
  });
  return { form: proxy, offered: offered };
}

function dropUnoffered(form, offered, names) {
  for (var i = 0; i < names.length; i++) {
    if (offered[names[i]]) continue;
    var el = form.elements[names[i]];
    if (!el) continue;
    var box = el.closest("[data-optional]") || el.closest("label") || el;
    box.parentNode.removeChild(box);
  }
}
