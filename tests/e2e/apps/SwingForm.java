// A small Swing form for the end-to-end tests: a name field, a check box, a Submit button that
// writes what was submitted into a label. Run with `java SwingForm.java` (the source launcher).
import javax.swing.*;
import java.awt.*;

public class SwingForm {
  public static void main(String[] args) throws Exception {
    SwingUtilities.invokeAndWait(() -> {
      JFrame frame = new JFrame("Kavio Swing Form");
      frame.setDefaultCloseOperation(JFrame.EXIT_ON_CLOSE);
      JPanel panel = new JPanel(new GridLayout(4, 1));
      JTextField name = new JTextField(20);
      name.getAccessibleContext().setAccessibleName("Name");
      JCheckBox subscribe = new JCheckBox("Subscribe");
      JButton submit = new JButton("Submit");
      JLabel result = new JLabel("Nothing submitted");
      submit.addActionListener(e -> result.setText(
          "Submitted: " + name.getText() + (subscribe.isSelected() ? " (subscribed)" : "")));
      panel.add(name);
      panel.add(subscribe);
      panel.add(submit);
      panel.add(result);
      frame.getContentPane().add(panel);
      frame.setSize(360, 200);
      frame.setVisible(true);
    });
  }
}
