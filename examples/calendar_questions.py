"""A few everyday questions put to the NSE calendar that ships with tradecal."""
from datetime import date

import tradecal

print("Is 08-03-2024 (Mahashivratri) a holiday?", tradecal.isHoliday("08-03-2024"))
print("First trading day after it:", tradecal.workday("08-03-2024", "next").date())
print("Diwali 2024 (01-11-2024, a Muhurat session) a holiday?", tradecal.isHoliday("01-11-2024"))
print("Last trading day before Independence Day 2024:", tradecal.workday("15-08-2024", "prev").date())
print("Weekday holidays and weekends, March 2024:",
      [d.strftime("%d-%m") for d in tradecal.get_holidays_list("01-03-2024", "31-03-2024")])
print("Trading days in 2024:", len(tradecal.get_workdays_list("01-01-2024", "31-12-2024")))
print("Monthly expiry (last Thursday, moved back to a trading day), March 2024:",
      tradecal.month_last_weekday(date(2024, 3, 1), "Thursday").date())
print("NIFTY expiries in April 2024, weekly and monthly:",
      [e.day.strftime("%d-%m") for e in tradecal.expiries.expiries("01-04-2024", "30-04-2024", "NIFTY")])
print("BANKNIFTY monthly expiry (the last Wednesday, from March 2024), March 2024:",
      tradecal.expiries.monthly_expiry(2024, 3, "BANKNIFTY").day)
print("A trade of 18-03-2026 settles (T+1 past a settlement holiday) on:",
      tradecal.settlement.settlement_date("18-03-2026").date())
