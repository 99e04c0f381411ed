// Input of the table check's own test: keys the check must find missing.
void sample(Window& window, bool on) {
  showToast(window, look::text(window, "no fingerprints"));
  label->setText(translate(window, QStringLiteral("upgrade_quorvex_server_pro_to_{1.1.10}_tip")));
  label->setText(
      translate(window, on ? QStringLiteral("Copied") : QStringLiteral("choice with blanks")));
  // English text passes as it stands; a text joined from pieces is no key.
  label->setText(translate(window, QStringLiteral("Successful")));
  label->setText(translate(
      window, (on ? QStringLiteral("Un") : QStringLiteral("")) + QStringLiteral("lock the thing")));
  label->setText(translate(window, QStringLiteral("known_tip")));
}
