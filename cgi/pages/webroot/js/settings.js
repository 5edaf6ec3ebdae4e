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
